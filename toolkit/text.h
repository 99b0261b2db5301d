#pragma once
// One-line text placement: fitting with "..." and centring in a box.
#include <X11/Xlib.h>

#include <string>

#include "toolkit/style.h"

std::string fit_text(const Style& style, const std::string& text, int width);
void draw_text_centered(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                        int y0, int x1, int y1, const std::string& text);
