#pragma once
// Client-side rasteriser for anti-aliased rounded boxes with gradient, border and shadow.
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "toolkit/theme.h"

// ---- Parameters and images ----

struct ShapeParams {
    int32_t w = 0, h = 0;
    int32_t radius = 0;
    int32_t border_width = 0;
    int32_t shadow_offset = 0;
    int32_t shadow_blur = 0;
    double shadow_alpha = 0.0;
    Rgb32 top{}, bottom{}, border{}, backdrop{};
    friend bool operator==(const ShapeParams&, const ShapeParams&) = default;
};

// Pixels the image extends beyond the box on every side.
int shape_margin(const ShapeParams& params);

struct ShapeImage {
    ShapeParams params;
    std::vector<uint32_t> pixels;  // W x H, 0xAARRGGBB, straight alpha
    int32_t width = 0, height = 0, margin = 0;
};

// ---- Renderers (pure) ----

// W x H pixels, 0xAARRGGBB.
std::vector<uint32_t> render_shape_argb(const ShapeParams& params);
// W x H pixels, 0x00RRGGBB, composited over the backdrop.
std::vector<uint32_t> render_shape_opaque(const ShapeParams& params);

// One image pixel p (0xAARRGGBB) over the drawable's pixel q (0x..RRGGBB), as 0x00RRGGBB.
uint32_t blend_over(uint32_t p, uint32_t q);

// ---- Shape cache ----

// 64-bit FNV-1a style fold of every field (shadow_alpha only when it is not 0).
uint64_t shape_params_hash(const ShapeParams& params);

struct ShapeParamsHash {
    std::size_t operator()(const ShapeParams& params) const {
        return static_cast<std::size_t>(shape_params_hash(params));
    }
};

// Rendered images by their parameters; emptied whole before an insertion when it holds more
// than `limit` entries. Not affected by PLAINKIT_NO_CACHE.
struct ShapeCache {
    static constexpr std::size_t limit = 1024;
    std::unordered_map<ShapeParams, ShapeImage, ShapeParamsHash> entries;
};
ShapeCache& shape_cache();

// The cached image for `params`, rendering and inserting it on a miss.
const ShapeImage& cached_shape(const ShapeParams& params);

// ---- Drawing ----

// Draws the box blended over the drawable; false when the caller must use X primitives.
bool draw_shape(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1,
                int radius, Rgb32 top, Rgb32 bottom, Rgb32 border, double shadow_factor);
