// A small program for process tests: draws a fixed scene of boxes, panels and captions in
// plain and in rounded mode and prints a digest of the pixels and the sizes of the caches; or,
// with "nofont DIR", points the server's font path at DIR and registers Styles.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "toolkit/raster.h"
#include "toolkit/settings.h"
#include "toolkit/shapes.h"
#include "toolkit/style.h"
#include "toolkit/text.h"

namespace {

// The pixmap, the background fill and the digest loop share this size, because XGetImage on a
// pixmap fails if the rectangle reaches outside it.
constexpr int scene_w = 320, scene_h = 200;

// Takes no mode argument: the look follows the current theme and the process-wide metrics, so the
// caller sets those first. The styles must already be registered in the context.
void draw_scene(DrawContext& context, Drawable target) {
    Display* d = context.display;
    // A new pixmap has undefined contents, so the whole area is painted first; otherwise leftover
    // pixels would enter the digest.
    XSetForeground(d, context.gc, pixel_for(d, context.screen, 30, 40, 50));
    XFillRectangle(d, target, context.gc, 0, 0, scene_w, scene_h);
    const Style def = resolve_style(context, "");
    const Style dark = resolve_style(context, "dark");
    fill_rounded(d, target, context.gc, def, 10, 10, 190, 44);
    stroke_rounded(d, target, context.gc, def, 10, 10, 190, 44);
    draw_text_centered(d, target, context.gc, def, 10, 10, 190, 44, "Show example data");
    draw_box(d, target, context.gc, dark, 200, 10, 310, 44);
    draw_text_centered(d, target, context.gc, dark, 200, 10, 310, 44, "a caption too long to fit");
    XSetForeground(d, context.gc, pixel_for(d, context.screen, 255, 255, 255));
    fill_panel(d, target, context.gc, def, {255, 255, 255}, true, 0.0, 10, 60, 24, 74, true);
    fill_rounded(d, target, context.gc, dark, 10, 90, 310, 190);
    // A copy, so the wider line does not reach the registered style or a later pass.
    Style focus = def;
    focus.line_width = 2;
    stroke_rounded(d, target, context.gc, focus, 10, 90, 310, 190);
}

// Folds the pixels row by row into one 64-bit value by xor and then multiply, so position counts
// as well as colour. Returns 0 if the image cannot be read.
uint64_t digest(Display* d, Drawable target) {
    XImage* image = XGetImage(d, target, 0, 0, scene_w, scene_h, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    uint64_t hash = 14695981039346656037ull;
    for (int y = 0; y < scene_h; ++y) {
        for (int x = 0; x < scene_w; ++x) {
            // Keeps the low 24 bits, so anything a deeper visual stores above them does not affect
            // the digest.
            hash ^= XGetPixel(image, x, y) & 0xFFFFFF;
            hash *= 1099511628211ull;
        }
    }
    XDestroyImage(image);
    return hash;
}

// Draws three times into one pixmap: plain, themed, then themed again with nothing changed in
// between.
int run_scene(Display* d) {
    DrawContext context;
    context.display = d;
    context.screen = DefaultScreen(d);
    context.gc = DefaultGC(d, context.screen);
    Pixmap target = XCreatePixmap(d, RootWindow(d, context.screen), scene_w, scene_h,
                                  static_cast<unsigned>(DefaultDepth(d, context.screen)));
    set_current_theme(nullptr);
    add_builtin_styles(context);
    draw_scene(context, target);
    const uint64_t plain = digest(d, target);
    set_current_theme(find_theme("dracula"));
    // Must follow set_current_theme, since it is handed whatever theme is current at this point.
    apply_theme_metrics(current_theme());
    draw_scene(context, target);
    const uint64_t rounded = digest(d, target);
    draw_scene(context, target);  // everything cached now
    const uint64_t again = digest(d, target);
    std::printf("plain=%016llx rounded=%016llx repeat=%s\n", static_cast<unsigned long long>(plain),
                static_cast<unsigned long long>(rounded), rounded == again ? "same" : "different");
    // Counted after all three passes and before the font cache is emptied below.
    std::printf("colours=%zu fonts=%zu widths=%zu\n", colour_cache().entries.size(),
                font_cache().entries.size(), text_width_cache().entries.size());
    XFreePixmap(d, target);
    // Fonts live until the process ends; they are returned here only so that leak checkers see
    // a clean exit. Without the cache every Style loaded its own copy.
    std::set<XFontStruct*> fonts;
    // The set holds each pointer once, so a font found both in the cache and in several styles is
    // freed a single time.
    for (auto& [key, font] : font_cache().entries) fonts.insert(font);
    for (const Style& style : context.styles) fonts.insert(style.font);
    for (XFontStruct* font : fonts) XFreeFont(d, font);
    font_cache().entries.clear();
    destroy_styles(context);
    return 0;
}

int run_no_font(Display* d, char* directory) {
    char* path[] = {directory};
    XSetFontPath(d, path, 1);
    // XSetFontPath is only queued; the sync makes the server process it, and report any error,
    // before the styles are added.
    XSync(d, False);
    DrawContext context;
    context.display = d;
    context.screen = DefaultScreen(d);
    add_builtin_styles(context);
    add_style(context, "plain", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 0, 1, "");
    std::printf("styles=%zu\n", context.styles.size());
    return 0;
}

}  // namespace

// Without exactly two arguments, the first being "nofont", the scene is drawn. Status 1 means no
// display; results go to stdout.
int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    const int status = argc == 3 && std::strcmp(argv[1], "nofont") == 0 ? run_no_font(d, argv[2])
                                                                      : run_scene(d);
    XCloseDisplay(d);
    return status;
}
