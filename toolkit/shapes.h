#pragma once
// Box drawing in plain (X primitives) and rounded (rasterised) mode, and the rounded hit test.
#include <X11/Xlib.h>

#include "toolkit/style.h"

int corner_radius(int w, int h, int font_height);
int content_inset(int font_height);
bool rounded_contains(int px, int py, int x0, int y0, int x1, int y1, int radius);

Rgb32 lighten(Rgb32 colour);
Rgb32 darken(Rgb32 colour, double factor);

void fill_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                  int x1, int y1);
void stroke_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1);
void draw_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
              int x1, int y1);
void fill_panel(Display* display, Drawable drawable, GC gc, const Style& style, Rgb32 colour,
                bool rasterise, double shadow_factor, int x0, int y0, int x1, int y1,
                bool substitute_white);

// Set by fill_panel when it rasterised the panel; the caller reads and clears it.
bool& panel_flag();
