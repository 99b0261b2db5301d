/*
 * Gives widgets their shared groundwork: connection fields, Style lookup, hit testing and X11
 * drawing. Colours go through a Style copy whose slot holds both a server pixel and its RGB value,
 * and the shape helpers then draw from that copy. The GC is shared state: the drawing helpers
 * change its foreground, font or line width and do not restore them, so each drawing step sets
 * what it needs.
 */
#include "widgets/widget.h"

#include "toolkit/shapes.h"

// Built on the first call; later calls return the same object by reference, so fields set through
// it are seen by later callers.
WidgetConnection& gui_connection() {
    static WidgetConnection connection;
    return connection;
}

void widget_init(Widget& widget, Display* display, int screen, Window window, GC gc,
                 DrawContext* context, int x0, int y0, int x1, int y1, const char* type_name) {
    widget.display = display;
    widget.screen = screen;
    widget.window = window;
    widget.gc = gc;
    widget.context = context;
    widget.x0 = x0;
    widget.y0 = y0;
    widget.x1 = x1;
    widget.y1 = y1;
    widget.type_name = type_name;
}

Style widget_style(const Widget& widget) {
    if (widget.context == nullptr) return Style{};
    return resolve_style(*widget.context, widget.style_name);
}

bool widget_contains(const Widget& widget, int x, int y) {
    const int radius = corner_radius(widget_width(widget), widget_height(widget), 0);
    return rounded_contains(x, y, widget.x0, widget.y0, widget.x1, widget.y1, radius);
}

// A widget without a connection (handler tests) keeps pixel 0; only the Rgb copy matters there.
static uint32_t own_pixel(Display* display, int screen, Rgb32 colour) {
    return display == nullptr ? 0 : pixel_for(display, screen, colour);
}

void style_set_face(Style& style, Display* display, int screen, Rgb32 colour) {
    style.face = own_pixel(display, screen, colour);
    style.face_rgb = colour;
    style.rgb_valid = 1;
}

void style_set_outline(Style& style, Display* display, int screen, Rgb32 colour) {
    style.outline = own_pixel(display, screen, colour);
    style.outline_rgb = colour;
    style.rgb_valid = 1;
}

void style_set_fg(Style& style, Display* display, int screen, Rgb32 colour) {
    style.fg = own_pixel(display, screen, colour);
    style.fg_rgb = colour;
    style.rgb_valid = 1;
}

void set_foreground(const Widget& widget, Rgb32 colour) {
    XSetForeground(widget.display, widget.gc, pixel_for(widget.display, widget.screen, colour));
}

void set_line_width(const Widget& widget, int width) {
    XGCValues values{};
    // The GCLineWidth mask makes Xlib read this field alone, so the zeros in the rest of the
    // struct leave other GC settings untouched.
    values.line_width = width;
    XChangeGC(widget.display, widget.gc, GCLineWidth, &values);
}

// The Style must carry a font, since its fid is read unchecked. The explicit length means the
// bytes need no terminator.
void draw_bytes(const Widget& widget, const Style& style, int x, int baseline, const char* bytes,
                std::size_t length) {
    XSetFont(widget.display, widget.gc, style.font->fid);
    XSetForeground(widget.display, widget.gc, style.fg);
    XDrawString(widget.display, widget.window, widget.gc, x, baseline, bytes,
                static_cast<int>(length));
}

void draw_field_frame(const Widget& w, const Style& style, Rgb32 fill, Rgb32 focus) {
    // Recolouring a copy leaves the caller's face slot as it was. The fill comes before the border
    // so that it cannot paint over it.
    Style face = style;
    style_set_face(face, w.display, w.screen, fill);
    fill_rounded(w.display, w.window, w.gc, face, w.x0, w.y0, w.x1, w.y1);
    if (!w.has_focus) {
        stroke_rounded(w.display, w.window, w.gc, style, w.x0, w.y0, w.x1, w.y1);
        return;
    }
    Style border = style;
    style_set_outline(border, w.display, w.screen, focus);
    border.line_width = 2;
    stroke_rounded(w.display, w.window, w.gc, border, w.x0, w.y0, w.x1, w.y1);
}
