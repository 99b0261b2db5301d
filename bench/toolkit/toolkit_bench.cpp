// Rendering core timings: rasterising boxes, drawing a cached box (lookup, one read-back, one
// upload), and measuring and fitting texts with and without the width cache.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "toolkit/raster.h"
#include "toolkit/settings.h"
#include "toolkit/shapes.h"
#include "toolkit/style.h"
#include "toolkit/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times the rendering core in three stages: rasterising in memory, drawing shapes into a pixmap on
// the server, and text and colour lookups. The helper runs each body once before the clock starts,
// so the cached rows measure repeat calls and not the first fill. Rasterising comes first and
// needs no display; without one the program stops there and still reports success.
template <typename Body>
void report(const char* name, int rounds, Body body) {
    body();  // warm up caches and the server
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) body();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::printf("%-44s %10.2f us/op  (%d ops)\n", name, us / rounds, rounds);
}

// Everything but the size is fixed, so rows for the same function differ by area: 180 x 34 is
// 6,120 pixels and 700 x 300 is 210,000, before any shadow. The larger box therefore gets fewer
// rounds.
ShapeParams box(int w, int h) {
    ShapeParams p;
    p.w = w;
    p.h = h;
    p.radius = 8;
    p.border_width = 1;
    p.shadow_offset = 6;
    p.shadow_blur = 16;
    p.shadow_alpha = 0.45;
    p.top = {70, 70, 80};
    p.bottom = {60, 60, 66};
    p.border = {120, 120, 140};
    p.backdrop = {30, 30, 36};
    return p;
}

// Volatile, so each store must be made and the results of the timed calls count as used.
volatile std::size_t sink = 0;

void bench_raster() {
    report("render_shape_argb 180x34 + shadow", 2000,
           [] { sink = sink + render_shape_argb(box(180, 34)).size(); });
    report("render_shape_argb 700x300 + shadow", 200,
           [] { sink = sink + render_shape_argb(box(700, 300)).size(); });
    report("render_shape_opaque 180x34 + shadow", 2000,
           [] { sink = sink + render_shape_opaque(box(180, 34)).size(); });
}

void bench_drawing(Display* d) {
    const int screen = DefaultScreen(d);
    GC gc = DefaultGC(d, screen);
    // The pixmap has the screen's default depth because the default GC can only draw on drawables
    // of that depth.
    Pixmap target = XCreatePixmap(d, RootWindow(d, screen), 760, 560,
                                  static_cast<unsigned>(DefaultDepth(d, screen)));
    // These are shared settings, changed through the returned reference and not restored, so they
    // also hold for whatever is drawn later.
    shape_metrics().rounded = true;
    shape_metrics().shadow_alpha = 0.45;
    const Rgb32 top{70, 70, 80}, bottom{60, 60, 66}, border{120, 120, 140};
    report("draw_shape cached 180x34 (read-back+upload)", 2000, [&] {
        // The box is given by two corners: 20 to 200 and 20 to 54 make 180 x 34.
        draw_shape(d, target, gc, 20, 20, 200, 54, 8, top, bottom, border, 0.5);
        // Xlib only queues requests; without the sync a round could end before the server had
        // drawn anything.
        XSync(d, False);
    });
    report("draw_shape cached 700x300", 300, [&] {
        draw_shape(d, target, gc, 20, 200, 720, 500, 18, top, bottom, border, 0.5);
        XSync(d, False);
    });
    XFreePixmap(d, target);
}

void bench_text(Display* d) {
    XFontStruct* font = load_font(d, builtin_font_name);
    if (font == nullptr) return;
    const std::string line = "1234567  a typical line of a log file, about sixty bytes long";
    report("text_width cached (60 bytes)", 200000,
           [&] { sink = sink + static_cast<std::size_t>(text_width(font, line)); });
    report("XTextWidth uncached (60 bytes)", 200000, [&] {
        // XTextWidth adds up widths from the font data held by the client, so it needs no sync and
        // compares directly with the cached call.
        sink = sink + static_cast<std::size_t>(XTextWidth(font, line.data(), static_cast<int>(line.size())));
    });
    Style style;
    style.font = font;
    report("fit_text 60 bytes into 200 px (cached)", 20000,
           [&] { sink = sink + fit_text(style, line, 200).size(); });
    report("pixel_for cached", 200000,
           [&] { sink = sink + pixel_for(d, DefaultScreen(d), 12, 34, 56); });
}

}  // namespace

int main() {
    bench_raster();
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::printf("no display: drawing and text benchmarks skipped\n");
        return 0;
    }
    bench_drawing(d);
    bench_text(d);
    XCloseDisplay(d);
    return 0;
}
