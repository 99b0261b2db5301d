#include "toolkit/text.h"

#include <cmath>
#include <cstddef>

#include "toolkit/shapes.h"

namespace {

int measure(const Style& style, const std::string& text, std::size_t length) {
    return text_width(style.font, text.data(), length);
}

// The longest prefix that measures at most `width`, or empty.
std::string prefix_within(const Style& style, const std::string& text, int width) {
    std::size_t length = text.size();
    while (length > 0 && measure(style, text, length) > width) --length;
    return text.substr(0, length);
}

// The longest prefix that, followed by "...", measures at most `width`; "..." when none does.
std::string prefix_with_dots(const Style& style, const std::string& text, int width) {
    std::string candidate = text;
    while (!candidate.empty()) {
        candidate.pop_back();
        candidate += "...";
        if (text_width(style.font, candidate) <= width) return candidate;
        candidate.resize(candidate.size() - 3);
    }
    return "...";
}

// Centred, but at least m from the left edge, and moved left when it would come closer than m
// to the right edge (never further left than x0 + m).
int centred_x(int x0, int x1, int m, int text_w) {
    const int room = (x1 - x0) - text_w;
    int x = x0 + (room >> 1);
    if (room < 0 || (room >> 1) < m) x = x0 + m;
    const int right_aligned = x1 - m - text_w;
    if (right_aligned >= x0 + m && right_aligned < x) x = right_aligned;
    return x;
}

int baseline_y(int y0, int y1, const XFontStruct* font) {
    const int sum = (y1 - y0) + font->ascent - font->descent;
    return y0 + static_cast<int>(std::floor(sum / 2.0));
}

}  // namespace

std::string fit_text(const Style& style, const std::string& text, int width) {
    if (width <= 0) return {};
    if (measure(style, text, text.size()) <= width) return text;
    if (text_width(style.font, "...", 3) > width) return prefix_within(style, text, width);
    return prefix_with_dots(style, text, width);
}

void draw_text_centered(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                        int y0, int x1, int y1, const std::string& text) {
    if (style.font == nullptr || text.empty()) return;
    const int m = content_inset(font_height(style));
    const std::string fitted = fit_text(style, text, (x1 - x0) - 2 * m);
    if (fitted.empty()) return;
    XSetFont(display, gc, style.font->fid);
    XSetForeground(display, gc, style.fg);
    const int x = centred_x(x0, x1, m, text_width(style.font, fitted));
    XDrawString(display, drawable, gc, x, baseline_y(y0, y1, style.font), fitted.data(),
                static_cast<int>(fitted.size()));
}
