#include "icon/app_icon.h"

#include <algorithm>
#include <cmath>

#include "toolkit/raster.h"

namespace {

// ---- Colours: the default Style's, as the window shows them without a theme ----

constexpr Rgb32 tile_top{240, 240, 240};
constexpr Rgb32 tile_bottom{214, 214, 214};  // the default face, 225, darkened by 5 %
constexpr Rgb32 tile_border{120, 120, 120};  // the default outline colour
constexpr Rgb32 bar_top{60, 60, 60};         // the default text colour
constexpr Rgb32 bar_bottom{20, 20, 20};      // the default foreground

// Bar lengths as parts of the widest, most frequent first (as the report sorts them).
constexpr double four_bars[] = {1.0, 0.74, 0.52, 0.3};
constexpr double three_bars[] = {1.0, 0.64, 0.34};

// ---- Compositing ----

uint32_t channel(uint32_t argb, int shift) { return (argb >> shift) & 255u; }

// Straight-alpha "over": the image pixel p laid on the icon pixel q.
uint32_t over(uint32_t p, uint32_t q) {
    const double pa = channel(p, 24) / 255.0, qa = channel(q, 24) / 255.0;
    const double a = pa + qa * (1.0 - pa);
    if (a <= 0.0) return 0;
    uint32_t result = static_cast<uint32_t>(std::lround(a * 255.0)) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double c = (channel(p, shift) * pa + channel(q, shift) * qa * (1.0 - pa)) / a;
        result |= static_cast<uint32_t>(std::clamp(std::lround(c), 0L, 255L)) << shift;
    }
    return result;
}

// Rasterises a w x h box (no shadow) and lays it on the icon with its top-left corner at
// (x, y); the image's anti-aliasing margin lies around that box.
void lay_box(std::vector<uint32_t>& icon, int32_t size, int x, int y, int w, int h, int radius,
             int border_width, Rgb32 top, Rgb32 bottom, Rgb32 border) {
    ShapeParams params;
    params.w = w;
    params.h = h;
    params.radius = std::min(radius, std::min(w, h) >> 1);
    params.border_width = border_width;
    params.top = top;
    params.bottom = bottom;
    params.border = border;
    const int margin = shape_margin(params);
    const int width = w + 2 * margin, height = h + 2 * margin;
    const std::vector<uint32_t> image = render_shape_argb(params);
    for (int row = 0; row < height; ++row) {
        const int iy = y - margin + row;
        if (iy < 0 || iy >= size) continue;
        for (int col = 0; col < width; ++col) {
            const int ix = x - margin + col;
            if (ix < 0 || ix >= size) continue;
            uint32_t& target = icon[static_cast<std::size_t>(iy) * static_cast<std::size_t>(size) +
                                    static_cast<std::size_t>(ix)];
            target = over(image[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(col)],
                          target);
        }
    }
}

int scaled(int32_t size, double part) { return static_cast<int>(std::lround(size * part)); }

}  // namespace

std::vector<uint32_t> render_app_icon(int32_t size) {
    size = std::max(size, int32_t{16});
    std::vector<uint32_t> icon(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0);

    // Phase: the tile fills the icon but for the rasteriser's 2-pixel margin.
    const int tile = size - 4;
    lay_box(icon, size, 2, 2, tile, tile, scaled(size, 0.19), std::max(1, scaled(size, 1.0 / 32)),
            tile_top, tile_bottom, tile_border);

    // Phase: the bars, left-aligned in the padded middle; small icons get three.
    const bool small = size < 32;
    const double* parts = small ? three_bars : four_bars;
    const int bars = small ? 3 : 4;
    const int pad = scaled(tile, 0.2);
    const int area = tile - 2 * pad;
    const int gap = std::max(1, scaled(area, 1.0 / (3 * bars - 1)));
    const int bar_height = (area - (bars - 1) * gap) / bars;
    int y = 2 + pad + (area - bars * bar_height - (bars - 1) * gap) / 2;
    for (int i = 0; i < bars; ++i) {
        const int length = std::max(bar_height, scaled(area, parts[i]));
        lay_box(icon, size, 2 + pad, y, length, bar_height, bar_height / 2, 0, bar_top,
                bar_bottom, bar_bottom);
        y += bar_height + gap;
    }
    return icon;
}

std::vector<uint8_t> icon_rgba_bytes(const std::vector<uint32_t>& argb) {
    std::vector<uint8_t> bytes;
    bytes.reserve(argb.size() * 4);
    for (uint32_t pixel : argb) {
        bytes.push_back(static_cast<uint8_t>(channel(pixel, 16)));
        bytes.push_back(static_cast<uint8_t>(channel(pixel, 8)));
        bytes.push_back(static_cast<uint8_t>(channel(pixel, 0)));
        bytes.push_back(static_cast<uint8_t>(channel(pixel, 24)));
    }
    return bytes;
}
