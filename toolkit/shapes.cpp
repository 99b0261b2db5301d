/*
 * Draws boxes and panels either as rasterised images through draw_shape or with X rectangles and
 * arcs, and supplies the geometry and colour arithmetic around them. fill_rounded, draw_box and
 * fill_panel try the raster path when rounded mode is on and fall back to X primitives when
 * draw_shape returns false. The raster path derives its radius from the font height, the X path
 * takes style.radius. Two static records carry state between calls: last_fill lets stroke_rounded
 * drop a border already drawn, so a stroke has to come before any other fill, and panel_flag
 * reports which path fill_panel took.
 */
#include "toolkit/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "toolkit/raster.h"
#include "toolkit/settings.h"

namespace {

// Written by fill_rounded, read and cleared by stroke_rounded: a rasterised fill already carries
// a one-pixel border, so a thin stroke of the same rectangle right after it is skipped.
struct LastFill {
    bool rasterised = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

LastFill& last_fill() {
    static LastFill record;
    return record;
}

int round_channel(double value) {
    return static_cast<int>(std::lround(value));
}

// Keeps two corners from overlapping along the shorter side: a wanted radius of 8 in a 40 by 10
// box becomes 5. An empty or inverted box gives 0.
int clamp_radius(int radius, int w, int h) {
    return std::max(0, std::min(radius, std::min(w, h) / 2));
}

// min(max(base_size, font height), 40): the size every rounded metric scales from.
int metric_size(int font_height) {
    // With base_size 16, a font height of 13 gives 16, 24 stays 24 and 50 gives 40.
    return std::min(std::max(shape_metrics().base_size, font_height), 40);
}

// ---- X primitives ----

constexpr int degrees(int value) { return value * 64; }

void fill_plain_rect(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1) {
    const int w = x1 - x0, h = y1 - y0;
    // The sizes become unsigned below, so a negative one would turn into a huge rectangle.
    if (w <= 0 || h <= 0) return;
    XFillRectangle(display, drawable, gc, x0, y0, static_cast<unsigned>(w),
                   static_cast<unsigned>(h));
}

// Two overlapping rectangles and four quarter pies of diameter 2r.
void fill_arc_corners(Display* display, Drawable drawable, GC gc, int r, int x0, int y0, int x1,
                      int y1) {
    const int w = x1 - x0, h = y1 - y0;
    const auto d = static_cast<unsigned>(2 * r);
    // Needs 2r to be no larger than w and h, or the unsigned sizes wrap; fill_rounded checks this
    // before calling.
    XFillRectangle(display, drawable, gc, x0 + r, y0, static_cast<unsigned>(w - 2 * r),
                   static_cast<unsigned>(h));
    XFillRectangle(display, drawable, gc, x0, y0 + r, static_cast<unsigned>(w),
                   static_cast<unsigned>(h - 2 * r));
    // X measures arcs in 64ths of a degree, counter-clockwise from three o'clock, so start 90 with
    // extent 90 is the top left quarter.
    XFillArc(display, drawable, gc, x0, y0, d, d, degrees(90), degrees(90));
    XFillArc(display, drawable, gc, x1 - 2 * r, y0, d, d, degrees(0), degrees(90));
    XFillArc(display, drawable, gc, x1 - 2 * r, y1 - 2 * r, d, d, degrees(270), degrees(90));
    XFillArc(display, drawable, gc, x0, y1 - 2 * r, d, d, degrees(180), degrees(90));
}

// Lines and arcs run through x1 and y1 themselves, whereas the fills stop one pixel before them.
void stroke_arc_corners(Display* display, Drawable drawable, GC gc, int r, int x0, int y0, int x1,
                        int y1) {
    const auto d = static_cast<unsigned>(2 * r);
    XDrawLine(display, drawable, gc, x0 + r, y0, x1 - r, y0);
    XDrawLine(display, drawable, gc, x1, y0 + r, x1, y1 - r);
    XDrawLine(display, drawable, gc, x0, y0 + r, x0, y1 - r);
    XDrawLine(display, drawable, gc, x0 + r, y1, x1 - r, y1);
    XDrawArc(display, drawable, gc, x0, y0, d, d, degrees(90), degrees(90));
    XDrawArc(display, drawable, gc, x1 - 2 * r, y0, d, d, degrees(0), degrees(90));
    XDrawArc(display, drawable, gc, x1 - 2 * r, y1 - 2 * r, d, d, degrees(270), degrees(90));
    XDrawArc(display, drawable, gc, x0, y1 - 2 * r, d, d, degrees(180), degrees(90));
}

// Builds the vertical gradient from the face colour, lighter at the top and darker at the bottom.
// It works on the RGB fields rather than the allocated pixels, so callers check rgb_valid first.
bool rasterise_face(Display* display, Drawable drawable, GC gc, const Style& style, int radius,
                    double shadow_factor, int x0, int y0, int x1, int y1) {
    const ShapeMetrics& metrics = shape_metrics();
    return draw_shape(display, drawable, gc, x0, y0, x1, y1, radius, lighten(style.face_rgb),
                      darken(style.face_rgb, metrics.darken), style.outline_rgb, shadow_factor);
}

}  // namespace

// ---- Geometry ----

int corner_radius(int w, int h, int font_height) {
    const ShapeMetrics& metrics = shape_metrics();
    // With the default metrics and a font height of 13, a 100 by 30 button gets 16 * 0.5 = 8,
    // while a box 300 wide gets 16 * 1.1 = 17.6, rounded to 18, before clamping to half the
    // shorter side.
    const bool large = h >= 90 || w >= 300;
    const double scale = large ? metrics.radius_scale_large : metrics.radius_scale_small;
    return clamp_radius(round_channel(metric_size(font_height) * scale), w, h);
}

int content_inset(int font_height) {
    if (!rounded_enabled()) return 2;
    // The default metrics and a small font give 16 * 0.9 = 14.4, so 14; 2 is the floor and also
    // the inset in plain mode.
    return std::max(2, round_channel(metric_size(font_height) * shape_metrics().inset_scale));
}

// Hit test with all four edges inclusive. In plain mode, or with no radius, the bounding box alone
// decides.
bool rounded_contains(int px, int py, int x0, int y0, int x1, int y1, int radius) {
    if (px < x0 || px > x1 || py < y0 || py > y1) return false;
    if (!rounded_enabled() || radius <= 0) return true;
    const int r = std::min(radius, std::min(x1 - x0, y1 - y0) >> 1);
    // Clamping gives the nearest point of the inner rectangle whose corners are the arc centres.
    // Along the straight edges the distance is at most r, so only the corners can reject. For a
    // box from 0,0 to 20,20 with r = 5, the point 0,0 has centre 5,5 and 50 > 25 misses, while 2,2
    // gives 18 and hits.
    const int cx = std::clamp(px, x0 + r, std::max(x0 + r, x1 - r));
    const int cy = std::clamp(py, y0 + r, std::max(y0 + r, y1 - r));
    const int64_t dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= int64_t{r} * r;
}

// ---- Colour arithmetic ----

Rgb32 lighten(Rgb32 colour) {
    // Moves each channel a fraction of the way to 255: at 0.07, 225 becomes 227.1 and rounds to
    // 227.
    const double f = shape_metrics().lighten;
    return {round_channel(colour.r + (255 - colour.r) * f),
            round_channel(colour.g + (255 - colour.g) * f),
            round_channel(colour.b + (255 - colour.b) * f)};
}

// Scales each channel towards 0: 225 with factor 0.05 gives 213.75, rounded to 214.
Rgb32 darken(Rgb32 colour, double factor) {
    return {round_channel(colour.r - colour.r * factor), round_channel(colour.g - colour.g * factor),
            round_channel(colour.b - colour.b * factor)};
}

// ---- Box drawing ----

void fill_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                  int x1, int y1) {
    const int w = x1 - x0, h = y1 - y0;
    if (rounded_enabled() && style.rgb_valid) {
        const int radius = corner_radius(w, h, font_height(style));
        if (rasterise_face(display, drawable, gc, style, radius, 0.5, x0, y0, x1, y1)) {
            last_fill() = {true, x0, y0, x1, y1};
            return;
        }
    }
    // Clears the raster mark, so the stroke that follows an X primitive fill is really drawn.
    last_fill() = {false, x0, y0, x1, y1};
    XSetForeground(display, gc, style.face);
    const int r = style.radius;
    // Corners that would meet or overlap fall back to a square rectangle: radius 6 needs both
    // sides above 12.
    if (r > 0 && 2 * r < std::min(w, h)) {
        fill_arc_corners(display, drawable, gc, r, x0, y0, x1, y1);
    } else {
        fill_plain_rect(display, drawable, gc, x0, y0, x1, y1);
    }
}

void stroke_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1) {
    LastFill& fill = last_fill();
    const bool after_raster =
        fill.rasterised && fill.x0 == x0 && fill.y0 == y0 && fill.x1 == x1 && fill.y1 == y1;
    // Cleared even when the rectangles differ, so one fill suppresses at most one stroke.
    fill.rasterised = false;
    // A line of width 2 or more is still drawn on top, since the rasterised border is thinner.
    if (after_raster && style.line_width < 2) return;
    const int w = x1 - x0, h = y1 - y0;
    // Zero is allowed here, unlike in the fills, because an outline of no width or height is still
    // a visible line.
    if (w < 0 || h < 0) return;
    XSetForeground(display, gc, style.outline);
    XSetLineAttributes(display, gc, static_cast<unsigned>(std::max(0, style.line_width)),
                       LineSolid, CapButt, JoinMiter);
    const int r = style.radius;
    if (r <= 0) {
        XDrawRectangle(display, drawable, gc, x0, y0, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
    } else {
        stroke_arc_corners(display, drawable, gc, r, x0, y0, x1, y1);
    }
}

void draw_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
              int x1, int y1) {
    if (rounded_enabled() && style.rgb_valid) {
        const int w = x1 - x0, h = y1 - y0;
        // Uses the factor 0.5 at every size, so large boxes do not get the larger radius that
        // corner_radius would choose. The shadow factor is 1.0 here against 0.5 in fill_rounded.
        const int radius = clamp_radius(round_channel(metric_size(font_height(style)) * 0.5), w, h);
        if (rasterise_face(display, drawable, gc, style, radius, 1.0, x0, y0, x1, y1)) return;
    }
    // The fill may still succeed in rasterising; the stroke then drops out by itself when the line
    // is thin.
    fill_rounded(display, drawable, gc, style, x0, y0, x1, y1);
    stroke_rounded(display, drawable, gc, style, x0, y0, x1, y1);
}

bool& panel_flag() {
    static bool flag = false;
    return flag;
}

void fill_panel(Display* display, Drawable drawable, GC gc, const Style& style, Rgb32 colour,
                bool rasterise, double shadow_factor, int x0, int y0, int x1, int y1,
                bool substitute_white) {
    // Reset first so that every fallback return leaves it false.
    panel_flag() = false;
    if (substitute_white) {
        if (!shape_metrics().rounded) {
            fill_plain_rect(display, drawable, gc, x0, y0, x1, y1);
            return;
        }
        const Rgb32 white{255, 255, 255};
        // Exact white stands for an unset panel colour here and is replaced by the style's face;
        // any other colour is kept.
        if (!rounded_env_off() && rasterise && style.rgb_valid && colour == white) {
            colour = style.face_rgb;
        }
    }
    if (rounded_enabled() && rasterise) {
        const ShapeMetrics& metrics = shape_metrics();
        // Without usable style colours the border comes from the panel itself: a channel of 200
        // becomes 156.
        const Rgb32 border = style.rgb_valid ? style.outline_rgb : darken(colour, 0.22);
        const int radius = corner_radius(x1 - x0, y1 - y0, font_height(style));
        if (draw_shape(display, drawable, gc, x0, y0, x1, y1, radius, lighten(colour),
                       darken(colour, metrics.darken), border, shadow_factor)) {
            panel_flag() = true;
            return;
        }
    }
    // No foreground is set in this function, so the plain fill uses whatever the GC holds; the
    // caller has to set it beforehand.
    fill_plain_rect(display, drawable, gc, x0, y0, x1, y1);
}
