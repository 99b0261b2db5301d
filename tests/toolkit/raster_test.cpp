// The rasteriser's pixels, compared with values worked out from the geometry by hand, and the
// shape cache's key and clearing rule. No server needed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "toolkit/raster.h"

namespace {

constexpr uint32_t alpha_of(uint32_t p) { return p >> 24; }
constexpr uint32_t rgb_of(uint32_t p) { return p & 0xFFFFFF; }
constexpr uint32_t rgb(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }

ShapeParams box(int w, int h, int radius, double shadow_alpha) {
    ShapeParams p;
    p.w = w;
    p.h = h;
    p.radius = radius;
    p.border_width = 1;
    p.shadow_offset = 6;
    p.shadow_blur = 16;
    p.shadow_alpha = shadow_alpha;
    p.top = {100, 150, 200};
    p.bottom = {50, 60, 70};
    p.border = {0, 0, 255};
    p.backdrop = {40, 40, 40};
    return p;
}

// Pixel at box coordinates (x, y) of an image with the given margin.
uint32_t pixel(const std::vector<uint32_t>& image, const ShapeParams& p, int x, int y) {
    const int margin = shape_margin(p);
    const int width = p.w + 2 * margin;
    return image.at(static_cast<std::size_t>((y + margin) * width + (x + margin)));
}

}  // namespace

TEST(ShapeRaster, ImageSizeFollowsTheShadowMargin) {
    struct Case { int w, h; double alpha; int margin; };
    const Case cases[] = {{40, 20, 0.0, 2}, {40, 20, 0.45, 24}, {3, 3, 0.0, 2}, {3, 3, 0.18, 24}};
    for (const Case& c : cases) {
        const ShapeParams p = box(c.w, c.h, 1, c.alpha);
        EXPECT_EQ(shape_margin(p), c.margin);
        const std::size_t pixels = static_cast<std::size_t>((c.w + 2 * c.margin) * (c.h + 2 * c.margin));
        EXPECT_EQ(render_shape_argb(p).size(), pixels);
        EXPECT_EQ(render_shape_opaque(p).size(), pixels);
    }
    ShapeParams negative = box(40, 20, 8, 0.45);
    negative.shadow_offset = -6;  // the margin covers an upward shadow as well
    EXPECT_EQ(shape_margin(negative), 24);
}

TEST(ShapeRaster, InteriorIsTheGradientRowAtFullOpacity) {
    const ShapeParams p = box(40, 20, 8, 0.45);
    const auto image = render_shape_argb(p);
    // Row 10 of 20: t = 10/19; 100 - 50t = 73.68, 150 - 90t = 102.63, 200 - 130t = 131.58.
    EXPECT_EQ(pixel(image, p, 20, 10), 0xFF000000u | rgb(74, 103, 132));
    // The top row is the top colour and the bottom row the bottom colour (inside the border).
    EXPECT_EQ(rgb_of(pixel(image, p, 20, 1)), rgb(97, 145, 193));  // t = 1/19
    EXPECT_EQ(pixel(image, p, 20, 18), 0xFF000000u | rgb(53, 65, 77));
}

TEST(ShapeRaster, StraightEdgeIsHalfBorderAndOutsideIsShadowOnly) {
    const ShapeParams p = box(40, 20, 8, 0.45);
    const auto image = render_shape_argb(p);
    // Column 0, mid row: d = -0.5, so coverage 1 and border weight 0.5 over the row colour.
    // Row 10 colour (74,103,132) halfway to (0,0,255): (37, 51.5 -> 52, 193.5 -> 194).
    EXPECT_EQ(pixel(image, p, 0, 10), 0xFF000000u | rgb(37, 52, 194));
    // Just below the bottom edge: inside the shifted shadow, black, 0 < alpha <= 0.45 * 255.
    const uint32_t below = pixel(image, p, 20, 20);
    EXPECT_EQ(rgb_of(below), 0u);
    EXPECT_GT(alpha_of(below), 0u);
    EXPECT_LE(alpha_of(below), 115u);
    // Just above the top edge the shadow is further away (offset downwards): weaker.
    const uint32_t above = pixel(image, p, 20, -1);
    EXPECT_EQ(rgb_of(above), 0u);
    EXPECT_GT(alpha_of(above), 0u);
    EXPECT_LT(alpha_of(above), alpha_of(below));
    // d(6) at (20, -1) is 6.5: u = 0.5 - 6.5/16 = 0.09375, S = 0.45 * u^2 (3 - 2u).
    const double u = 0.09375;
    EXPECT_EQ(alpha_of(above), static_cast<uint32_t>(std::lround(255 * 0.45 * u * u * (3 - 2 * u))));
    // The image corner is far from both the box and its shadow: transparent.
    EXPECT_EQ(pixel(image, p, -24, -24), 0u);
}

TEST(ShapeRaster, WithoutShadowOutsideIsTransparentAndCornersAreAntiAliased) {
    const ShapeParams p = box(40, 20, 8, 0.0);
    const auto image = render_shape_argb(p);
    EXPECT_EQ(pixel(image, p, -1, 10), 0u);
    EXPECT_EQ(pixel(image, p, 20, -2), 0u);
    // The corner pixel (0, 0) lies outside the arc of radius 8: d = 7.5*sqrt(2) - 8 > 0.5.
    EXPECT_EQ(pixel(image, p, 0, 0), 0u);
    // (2, 2): d = 5.5*sqrt(2) - 8 = -0.2218; coverage 0.7218 gives alpha 184; border weight
    // 0.7782 takes row 2's (95,141,186) most of the way to the border blue.
    EXPECT_EQ(pixel(image, p, 2, 2), 184u << 24 | rgb(21, 31, 240));
}

TEST(ShapeRaster, SmallestBoxIsRasterised) {
    ShapeParams p = box(3, 3, 1, 0.0);
    p.top = p.bottom = {10, 20, 30};
    const auto image = render_shape_argb(p);
    ASSERT_EQ(image.size(), 49u);
    // The centre is not in the fast interior, yet its distance (-1.5) puts it past the border.
    EXPECT_EQ(pixel(image, p, 1, 1), 0xFF000000u | rgb(10, 20, 30));
}

TEST(ShapeRaster, OpaqueVersionIsTheImageOverTheBackdrop) {
    for (double alpha : {0.0, 0.45}) {
        const ShapeParams p = box(40, 20, 8, alpha);
        const auto argb = render_shape_argb(p);
        const auto opaque = render_shape_opaque(p);
        ASSERT_EQ(argb.size(), opaque.size());
        for (std::size_t i = 0; i < argb.size(); ++i) {
            ASSERT_EQ(opaque[i] >> 24, 0u);
            const double a = alpha_of(argb[i]) / 255.0;
            for (int shift : {0, 8, 16}) {
                const double over = ((argb[i] >> shift) & 255) * a + 40 * (1 - a);
                const double got = (opaque[i] >> shift) & 255;
                ASSERT_NEAR(got, over, 2.0) << "pixel " << i << " alpha " << alpha;
            }
        }
        EXPECT_EQ(pixel(opaque, p, 20, 10), rgb(74, 103, 132));
    }
    // Without a shadow the margin is the backdrop exactly.
    const ShapeParams flat = box(40, 20, 8, 0.0);
    EXPECT_EQ(pixel(render_shape_opaque(flat), flat, -2, -2), rgb(40, 40, 40));
}

TEST(ShapeRaster, BlendOverTruncatesAndPassesOpaqueAndClearPixels) {
    EXPECT_EQ(blend_over(0xFF123456, 0xABCDEF), 0x123456u);
    EXPECT_EQ(blend_over(0x00123456, 0xFFABCDEF), 0xABCDEFu);
    // alpha 128: (255*128 + 0*127)/255 = 128; (0*128 + 255*127)/255 = 127; (100*128+100*127)/255 = 100
    EXPECT_EQ(blend_over(0x80FF0064, 0x00FF64), rgb(128, 127, 100));
    // alpha 1 over white: (0 + 255*254)/255 = 254
    EXPECT_EQ(blend_over(0x01000000, 0xFFFFFF), rgb(254, 254, 254));
}

TEST(ShapeCache, KeyCoversEveryField) {
    const ShapeParams base = box(40, 20, 8, 0.45);
    EXPECT_EQ(shape_params_hash(base), shape_params_hash(box(40, 20, 8, 0.45)));
    ShapeParams variants[11];
    for (ShapeParams& v : variants) v = base;
    variants[0].w = 41;
    variants[1].h = 21;
    variants[2].radius = 7;
    variants[3].border_width = 2;
    variants[4].shadow_offset = 5;
    variants[5].shadow_blur = 15;
    variants[6].shadow_alpha = 0.18;
    variants[7].top.r = 101;
    variants[8].bottom.g = 61;
    variants[9].border.b = 254;
    variants[10].backdrop.r = 41;
    for (const ShapeParams& v : variants) {
        EXPECT_FALSE(v == base);
        EXPECT_NE(shape_params_hash(v), shape_params_hash(base));
    }
    // A zero shadow is left out of the hash, so both zeros land together (and compare equal).
    ShapeParams zero = box(40, 20, 8, 0.0), negative_zero = zero;
    negative_zero.shadow_alpha = -0.0;
    EXPECT_TRUE(zero == negative_zero);
    EXPECT_EQ(shape_params_hash(zero), shape_params_hash(negative_zero));
}

TEST(ShapeCache, BackdropsAreSeparateEntriesAndRepeatsAreHits) {
    shape_cache().entries.clear();
    ShapeParams a = box(30, 12, 4, 0.0), b = a;
    b.backdrop = {200, 200, 200};
    const ShapeImage& first = cached_shape(a);
    EXPECT_EQ(first.width, 34);
    EXPECT_EQ(first.height, 16);
    EXPECT_EQ(first.margin, 2);
    EXPECT_EQ(first.pixels, render_shape_argb(a));
    cached_shape(b);
    EXPECT_EQ(shape_cache().entries.size(), 2u);
    EXPECT_EQ(&cached_shape(a), &first);
    EXPECT_EQ(shape_cache().entries.size(), 2u);
    EXPECT_LE(shape_cache().entries.load_factor(), 1.0f);
}

TEST(ShapeCache, EmptiedWholeWhenANewEntryFindsItPastTheLimit) {
    shape_cache().entries.clear();
    ShapeParams p = box(3, 3, 1, 0.0);
    for (std::size_t i = 0; i <= ShapeCache::limit; ++i) {
        p.top.r = static_cast<int32_t>(i % 256);
        p.top.g = static_cast<int32_t>(i / 256);
        cached_shape(p);
    }
    EXPECT_EQ(shape_cache().entries.size(), ShapeCache::limit + 1);
    cached_shape(p);  // a hit does not clear
    EXPECT_EQ(shape_cache().entries.size(), ShapeCache::limit + 1);
    p.top.b = 99;
    const ShapeImage& fresh = cached_shape(p);
    EXPECT_EQ(shape_cache().entries.size(), 1u);
    EXPECT_EQ(fresh.pixels, render_shape_argb(p));
}
