// Box and text drawing on the test X server: exact pixels in plain mode, the rasterised box
// blended over the drawable in rounded mode, and the fallbacks to X primitives.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tests/toolkit/private_server.h"
#include "tests/toolkit/rounded_mode.h"
#include "tests/toolkit/x_session.h"
#include "toolkit/raster.h"
#include "toolkit/shapes.h"
#include "toolkit/text.h"

namespace {

// Draws boxes, panels and text into pixmaps and reads the pixels back. Plain-mode tests probe
// single pixels at edges and corners, where a shift by one would show. Rounded-mode tests mostly
// compare whole pixmaps: fill_params builds the parameters a drawing call should arrive at, and
// expected_blend composites that image in simple arithmetic. Some state outlives a call and is
// reset or preset on purpose: the mark left by the last rasterised fill, the panel flag and the
// foreground colour of the shared GC.
constexpr uint32_t background = 0x102030;
// As with the background, the three channels differ from one another, so swapped channels change
// the pixel and fail a comparison.
constexpr Rgb32 face_rgb{200, 180, 160};
constexpr Rgb32 outline_rgb{10, 90, 250};

// A Style carries its colours twice, as RGB for the rasteriser and as server pixels for X
// primitives. rgb_valid = 1 declares the RGB set usable; tests clear it to force the other path.
// The font is left for the text tests to set.
Style test_style(Display* display, int screen, int radius, int line_width) {
    Style s;
    s.face_rgb = face_rgb;
    s.face_pressed_rgb = {50, 50, 50};
    s.outline_rgb = outline_rgb;
    s.fg_rgb = {255, 255, 0};
    s.face = pixel_for(display, screen, s.face_rgb);
    s.face_pressed = pixel_for(display, screen, s.face_pressed_rgb);
    s.outline = pixel_for(display, screen, s.outline_rgb);
    s.fg = pixel_for(display, screen, s.fg_rgb);
    s.rgb_valid = 1;
    s.radius = radius;
    s.line_width = line_width;
    s.name = "test";
    return s;
}

// Gives the 0xRRGGBB form in which the pixels read back are compared. Channels have to lie within
// 0 to 255, or they would spill into their neighbours.
uint32_t packed(Rgb32 c) { return static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b); }

// What draw_shape must leave on a drawable of uniform `under` colour, for the region
// (rx, ry, rw, rh): the cached image composited with truncating integer arithmetic.
std::vector<uint32_t> expected_blend(const ShapeParams& p, int x0, int y0, uint32_t under, int rx,
                                     int ry, int rw, int rh) {
    const std::vector<uint32_t> image = render_shape_argb(p);
    // The image is larger than the box by the margin on every side, to hold the shadow: a 16 x 16
    // box with a margin of 2 gives 20 x 20 pixels.
    const int margin = shape_margin(p), width = p.w + 2 * margin, height = p.h + 2 * margin;
    std::vector<uint32_t> out;
    for (int y = ry; y < ry + rh; ++y) {
        for (int x = rx; x < rx + rw; ++x) {
            // Turns drawable coordinates into image coordinates. The image starts at (x0 - margin,
            // y0 - margin), so the box itself begins at index (margin, margin).
            const int i = x - (x0 - margin), k = y - (y0 - margin);
            // Pixels the image does not reach keep the colour below, which lets a test compare the
            // untouched surroundings in the same pass.
            if (i < 0 || k < 0 || i >= width || k >= height) {
                out.push_back(under);
                continue;
            }
            const uint32_t px = image[static_cast<std::size_t>(k * width + i)];
            const uint32_t a = px >> 24;
            uint32_t result = 0;
            for (int shift : {0, 8, 16}) {
                const uint32_t pc = (px >> shift) & 255, qc = (under >> shift) & 255;
                // The image colour is not premultiplied, so alpha is applied here, and the
                // division drops the fraction. With 200 over 16 at alpha 127 the sum is 25400 +
                // 2048 = 27448, which gives 107, where rounding would give 108 and fail an exact
                // comparison.
                result |= ((pc * a + qc * (255 - a)) / 255) << shift;
            }
            out.push_back(result);
        }
    }
    return out;
}

// Derives the parameters of a box from the style and the current shape metrics, so it has to be
// called while the mode under test is active. The factor scales the theme's shadow strength: the
// tests use 0.5 for a bare fill, 1.0 for a full box and 0 for a panel without shadow.
ShapeParams fill_params(const Style& s, int w, int h, int radius, double factor) {
    const ShapeMetrics& m = shape_metrics();
    ShapeParams p;
    p.w = w;
    p.h = h;
    // A radius cannot exceed half the shorter side: 16 x 16 allows at most 8.
    p.radius = std::min(radius, std::min(w, h) >> 1);
    p.border_width = m.shape_border_width;
    p.shadow_offset = m.shadow_offset;
    p.shadow_blur = m.shadow_blur;
    p.shadow_alpha = factor * m.shadow_alpha;
    // The face is a vertical gradient, from a lightened colour at the top to a slightly darkened
    // one at the bottom.
    p.top = lighten(s.face_rgb);
    p.bottom = darken(s.face_rgb, 0.05);
    p.border = s.outline_rgb;
    p.backdrop = m.backdrop;
    return p;
}

class DrawTest : public XTest {
protected:
    Style style;
    void SetUp() override {
        XTest::SetUp();
        style = test_style(x.display, x.screen, 6, 1);
        // The first stroke of a test could otherwise be swallowed by a mark from an earlier test.
        // An empty box on a pixmap of its own clears it without touching what the test will read.
        stroke_rounded(x.display, x.pixmap(1, 1, 0), x.gc, style, 0, 0, 0, 0);  // clear last fill
    }
    uint32_t face() const { return packed(face_rgb); }
    uint32_t outline() const { return packed(outline_rgb); }
};

}  // namespace

// ---- Plain mode ----

TEST_F(DrawTest, PlainFillHasArcCornersOfTheStyleRadius) {
    RoundedMode mode(false);
    Pixmap p = x.pixmap(80, 60, background);
    fill_rounded(x.display, p, x.gc, style, 10, 10, 50, 40);  // 40 x 30, radius 6
    EXPECT_EQ(x.at(p, 10, 10), background);  // corners cut by the pies
    EXPECT_EQ(x.at(p, 49, 10), background);
    EXPECT_EQ(x.at(p, 10, 39), background);
    EXPECT_EQ(x.at(p, 49, 39), background);
    EXPECT_EQ(x.at(p, 16, 10), face());      // straight edges run full length
    EXPECT_EQ(x.at(p, 10, 16), face());
    // With radius 6 the lower corner begins at row 34, so row 33 is the last one in which the
    // right edge is complete.
    EXPECT_EQ(x.at(p, 49, 33), face());
    EXPECT_EQ(x.at(p, 30, 25), face());
    EXPECT_EQ(x.at(p, 50, 25), background);  // x1 and y1 are not covered
    EXPECT_EQ(x.at(p, 30, 40), background);
    EXPECT_EQ(x.at(p, 9, 25), background);
}

TEST_F(DrawTest, PlainFillOfAShortBoxIsARectangleButItsBorderKeepsArcs) {
    RoundedMode mode(false);
    Pixmap p = x.pixmap(80, 40, background);
    fill_rounded(x.display, p, x.gc, style, 10, 10, 60, 22);  // 12 high: 2r is not below 12
    for (int y = 10; y < 22; ++y) {
        for (int xx = 10; xx < 60; ++xx) ASSERT_EQ(x.at(p, xx, y), face()) << xx << "," << y;
    }
    stroke_rounded(x.display, p, x.gc, style, 10, 10, 60, 22);
    // The outline runs along x1 and y1 themselves, one pixel beyond the fill, which stops at 59
    // and 21.
    EXPECT_EQ(x.at(p, 30, 10), outline());
    EXPECT_EQ(x.at(p, 30, 22), outline());   // the border reaches y1
    EXPECT_EQ(x.at(p, 10, 16), outline());
    EXPECT_EQ(x.at(p, 60, 16), outline());
    EXPECT_EQ(x.at(p, 10, 10), face());      // the arc leaves the square corner alone
    // This corner lies outside the fill and the arc passes it by, so the background remains, while
    // the corner at (10, 10) shows the fill.
    EXPECT_EQ(x.at(p, 60, 10), background);
}

TEST_F(DrawTest, PlainStrokeWithoutRadiusIsARectangleOfTheLineWidth) {
    RoundedMode mode(false);
    Pixmap p = x.pixmap(60, 60, background);
    Style square = style;
    square.radius = 0;
    stroke_rounded(x.display, p, x.gc, square, 10, 10, 40, 30);
    // With radius 0 the corner pixels themselves are painted, unlike the arcs above.
    EXPECT_EQ(x.at(p, 10, 10), outline());
    EXPECT_EQ(x.at(p, 40, 30), outline());
    EXPECT_EQ(x.at(p, 25, 30), outline());
    // The line is one pixel wide, so the row just inside the top edge stays untouched.
    EXPECT_EQ(x.at(p, 25, 11), background);
    EXPECT_EQ(x.at(p, 25, 20), background);
}

TEST_F(DrawTest, DrawBoxAndPanelInPlainMode) {
    RoundedMode mode(false);
    Pixmap p = x.pixmap(80, 80, background);
    draw_box(x.display, p, x.gc, style, 10, 10, 50, 40);
    EXPECT_EQ(x.at(p, 30, 25), face());
    EXPECT_EQ(x.at(p, 30, 10), outline());
    EXPECT_EQ(x.at(p, 50, 25), outline());
    // The panel is square, in the GC's foreground, and never rasterised.
    for (bool substitute : {false, true}) {
        // Set again in every pass. The green differs from the white argument and from the face
        // colour, so it shows which of the three was used.
        XSetForeground(x.display, x.gc, 0x00FF00);
        // Preset to true so that the false found afterwards must come from the call.
        panel_flag() = true;
        fill_panel(x.display, p, x.gc, style, {255, 255, 255}, true, 1.0, 60, 60, 74, 74, substitute);
        EXPECT_FALSE(panel_flag());
        EXPECT_EQ(x.at(p, 60, 60), 0x00FF00u);
        EXPECT_EQ(x.at(p, 73, 73), 0x00FF00u);
        EXPECT_EQ(x.at(p, 74, 74), background);
    }
}

// ---- Rounded mode ----

TEST_F(DrawTest, RoundedFillIsTheImageBlendedOverTheDrawable) {
    RoundedMode mode(true);
    Pixmap p = x.pixmap(240, 120, background);
    fill_rounded(x.display, p, x.gc, style, 30, 30, 210, 64);  // 180 x 34
    // A bare fill gets half the theme's shadow strength, which is the 0.5 here.
    const ShapeParams params = fill_params(style, 180, 34, corner_radius(180, 34, 0), 0.5);
    EXPECT_EQ(params.radius, 8);
    // The whole pixmap is compared, so the shadow around the box and the untouched area beyond it
    // are checked along with the face.
    EXPECT_EQ(x.read(p, 0, 0, 240, 120), expected_blend(params, 30, 30, background, 0, 0, 240, 120));
    // Row 17 of 34 in the flat middle: the gradient row colour, untouched by the background.
    const double t = 17.0 / 33.0;
    const Rgb32 row{static_cast<int>(std::lround(params.top.r + (params.bottom.r - params.top.r) * t)),
                    static_cast<int>(std::lround(params.top.g + (params.bottom.g - params.top.g) * t)),
                    static_cast<int>(std::lround(params.top.b + (params.bottom.b - params.top.b) * t))};
    // y = 47 is 17 rows below the top at 30. The gradient runs over rows 0 to 33, hence 17 / 33.
    // The middle of the row is opaque, so the background plays no part.
    EXPECT_EQ(x.at(p, 120, 47), packed(row));
}

TEST_F(DrawTest, RasterisedFillMakesAThinStrokeRedundantButNotAFocusBorder) {
    RoundedMode mode(true);
    Pixmap p = x.pixmap(240, 120, background);
    fill_rounded(x.display, p, x.gc, style, 30, 30, 210, 64);
    const std::vector<uint32_t> filled = x.read(p, 0, 0, 240, 120);
    stroke_rounded(x.display, p, x.gc, style, 30, 30, 210, 64);
    // The rasterised image already contains its border, so the thin stroke that follows must not
    // change a single pixel.
    EXPECT_EQ(x.read(p, 0, 0, 240, 120), filled);
    // The mark is cleared by that stroke: the same stroke again draws the border.
    stroke_rounded(x.display, p, x.gc, style, 30, 30, 210, 64);
    EXPECT_EQ(x.at(p, 120, 30), outline());
    // A focus border (line width 2) is drawn over a fresh rasterised fill.
    Style focus = style;
    focus.line_width = 2;
    // A new pixmap, so that the outline pixels checked below cannot stem from the strokes on the
    // first one.
    Pixmap q = x.pixmap(240, 120, background);
    fill_rounded(x.display, q, x.gc, focus, 30, 30, 210, 64);
    stroke_rounded(x.display, q, x.gc, focus, 30, 30, 210, 64);
    EXPECT_EQ(x.at(q, 120, 30), outline());
    EXPECT_EQ(x.at(q, 120, 64), outline());
}

TEST_F(DrawTest, DrawBoxUsesAHalfSizeRadiusAndFullShadow) {
    RoundedMode mode(true);
    Pixmap p = x.pixmap(200, 120, background);
    draw_box(x.display, p, x.gc, style, 40, 30, 140, 64);
    // A full box has the shadow at factor 1.0, twice that of a bare fill.
    const ShapeParams params = fill_params(style, 100, 34, 8, 1.0);
    EXPECT_EQ(x.read(p, 0, 0, 200, 120), expected_blend(params, 40, 30, background, 0, 0, 200, 120));
}

TEST_F(DrawTest, PanelWithoutShadowHasATwoPixelMarginAndSetsTheFlag) {
    RoundedMode mode(true);
    Pixmap p = x.pixmap(60, 60, background);
    // Preset to false so that the true below must come from the call.
    panel_flag() = false;
    const Rgb32 white{255, 255, 255};
    fill_panel(x.display, p, x.gc, style, white, true, 0.0, 20, 20, 36, 36, true);
    EXPECT_TRUE(panel_flag());
    // White is replaced by the face colour; the border is the outline colour.
    ShapeParams params = fill_params(style, 16, 16, corner_radius(16, 16, 0), 0.0);
    // A small margin remains around the box even without a shadow.
    EXPECT_EQ(shape_margin(params), 2);
    EXPECT_EQ(x.read(p, 0, 0, 60, 60), expected_blend(params, 20, 20, background, 0, 0, 60, 60));
    // The box covers 20 to 35 and the margin widens that to 18 to 37, so columns 17 and 38 are the
    // first ones outside the image.
    EXPECT_EQ(x.at(p, 17, 28), background);
    EXPECT_EQ(x.at(p, 38, 28), background);
    // Without substitution the white stays white, with a border darkened from it when the Style
    // carries no colours of its own.
    Style bare = style;
    bare.rgb_valid = 0;
    Pixmap q = x.pixmap(60, 60, background);
    fill_panel(x.display, q, x.gc, bare, white, true, 0.0, 20, 20, 36, 36, false);
    EXPECT_TRUE(panel_flag());
    // Size, radius and margin stay as in the first panel; only the three colours differ.
    params.top = lighten(white);
    params.bottom = darken(white, 0.05);
    params.border = darken(white, 0.22);
    EXPECT_EQ(x.read(q, 0, 0, 60, 60), expected_blend(params, 20, 20, background, 0, 0, 60, 60));
}

TEST_F(DrawTest, RoundedOffByEnvironmentDrawsLikePlainMode) {
    Pixmap plain = x.pixmap(120, 80, background), off = x.pixmap(120, 80, background);
    {
        // Draws the reference in plain mode. The inner block ends this mode before rounded mode is
        // switched on.
        RoundedMode mode(false);
        draw_box(x.display, plain, x.gc, style, 10, 10, 100, 44);
        XSetForeground(x.display, x.gc, 0x00FF00);
        fill_panel(x.display, plain, x.gc, style, {255, 255, 255}, true, 1.0, 10, 50, 24, 64, true);
    }
    RoundedMode mode(true);
    for (const char* value : {"off", "0"}) {
        setenv("PLAINKIT_ROUNDED", value, 1);
        // The drawing calls change the GC's foreground, and a plain panel is painted in it, so it
        // is set anew before each panel.
        XSetForeground(x.display, x.gc, 0x00FF00);
        fill_panel(x.display, off, x.gc, style, {255, 255, 255}, true, 1.0, 10, 50, 24, 64, true);
        // Box and panel are drawn in the opposite order to the reference. Their areas do not meet,
        // rows 10 to 44 and 50 to 63, so the pixels have to match all the same.
        draw_box(x.display, off, x.gc, style, 10, 10, 100, 44);
        EXPECT_FALSE(panel_flag());
        EXPECT_EQ(x.read(off, 0, 0, 120, 80), x.read(plain, 0, 0, 120, 80)) << value;
    }
    // Other words keep rounded mode on.
    for (const char* value : {"OFF", "1", ""}) {
        setenv("PLAINKIT_ROUNDED", value, 1);
        Pixmap on = x.pixmap(120, 80, background);
        draw_box(x.display, on, x.gc, style, 10, 10, 100, 44);
        EXPECT_NE(x.read(on, 0, 0, 120, 80), x.read(plain, 0, 0, 120, 80)) << value;
    }
}

TEST_F(DrawTest, TooNarrowBoxesAndStylesWithoutColoursUseXPrimitives) {
    RoundedMode mode(true);
    Pixmap p = x.pixmap(40, 40, background);
    // The box is 2 pixels wide here and 2 high in the next call. Both are refused, and false tells
    // the caller to draw by other means.
    EXPECT_FALSE(draw_shape(x.display, p, x.gc, 10, 10, 12, 30, 4, face_rgb, face_rgb, face_rgb, 1.0));
    EXPECT_FALSE(draw_shape(x.display, p, x.gc, 10, 10, 30, 12, 4, face_rgb, face_rgb, face_rgb, 1.0));
    // A refusal must leave the drawable as it was, or the caller's own drawing would land on top
    // of a half-finished one.
    EXPECT_EQ(x.at(p, 11, 20), background);
    fill_rounded(x.display, p, x.gc, style, 10, 10, 12, 30);  // 2 wide: refused, then filled
    // All 2 x 20 = 40 pixels carry the plain face colour: no gradient and no cut corners on so
    // narrow a box.
    EXPECT_EQ(x.read(p, 10, 10, 2, 20), std::vector<uint32_t>(40, face()));
    EXPECT_EQ(x.at(p, 12, 20), background);
    Style bare = style;
    // Without valid RGB colours the rasteriser has nothing to work with, so the result must equal
    // the plain-mode drawing below, pixel for pixel.
    bare.rgb_valid = 0;
    Pixmap q = x.pixmap(80, 60, background), plain = x.pixmap(80, 60, background);
    fill_rounded(x.display, q, x.gc, bare, 10, 10, 50, 40);
    {
        RoundedMode off(false);
        fill_rounded(x.display, plain, x.gc, bare, 10, 10, 50, 40);
    }
    EXPECT_EQ(x.read(q, 0, 0, 80, 60), x.read(plain, 0, 0, 80, 60));
}

TEST_F(DrawTest, ShapesAreClippedToTheDrawableAndOutsideOnesDrawNothing) {
    RoundedMode mode(true);
    const Rgb32 top{90, 200, 90}, bottom{20, 100, 20};
    Pixmap p = x.pixmap(100, 80, background);
    // The shadow margin runs past the right and bottom edges.
    EXPECT_TRUE(draw_shape(x.display, p, x.gc, 60, 50, 95, 78, 8, top, bottom, outline_rgb, 1.0));
    // The box spans 60 to 95 and 50 to 78, thus 35 x 28. expected_blend visits pixmap pixels only,
    // which gives the clipped picture.
    ShapeParams params = fill_params(style, 35, 28, 8, 1.0);
    params.top = top;
    params.bottom = bottom;
    EXPECT_EQ(x.read(p, 0, 0, 100, 80), expected_blend(params, 60, 50, background, 0, 0, 100, 80));
    // Wholly outside, shadow and all: left, above-left and right of the drawable.
    Pixmap q = x.pixmap(100, 80, background);
    // True although nothing appears: a box out of sight counts as done, so the caller does not
    // fall back to X primitives.
    EXPECT_TRUE(draw_shape(x.display, q, x.gc, -30, 20, -25, 40, 2, top, bottom, outline_rgb, 1.0));
    EXPECT_TRUE(draw_shape(x.display, q, x.gc, -80, -80, -26, -26, 8, top, bottom, outline_rgb, 1.0));
    // Columns 100 to 123 lie between the pixmap and the box, 24 in all, and the shadow does not
    // bridge them.
    EXPECT_TRUE(draw_shape(x.display, q, x.gc, 124, 10, 160, 40, 8, top, bottom, outline_rgb, 1.0));
    EXPECT_EQ(x.read(q, 0, 0, 100, 80), std::vector<uint32_t>(8000, background));
}

TEST_F(DrawTest, UnreadableWindowGetsTheOpaqueVersionAndTheProgramLives) {
    RoundedMode mode(true);
    // An unmapped window cannot be read back; the server answers with an error.
    Window w = XCreateSimpleWindow(x.display, RootWindow(x.display, x.screen), 0, 0, 100, 80, 0,
                                   0, background);
    // The pixels below cannot be fetched for blending, yet the call reports success, so the caller
    // does not draw a second time.
    EXPECT_TRUE(draw_shape(x.display, w, x.gc, 20, 20, 60, 50, 8, face_rgb, face_rgb, outline_rgb, 1.0));
    // X errors arrive late. XSync makes the server answer everything sent so far, so an error
    // nobody handles would end the program here and not in some later test.
    XSync(x.display, False);
    // A drawable that does not exist cannot even be measured: refused, the caller draws.
    EXPECT_FALSE(draw_shape(x.display, w + 12345, x.gc, 20, 20, 60, 50, 8, face_rgb, face_rgb,
                            outline_rgb, 1.0));
    XDestroyWindow(x.display, w);
    XSync(x.display, False);
}

// ---- Text ----

TEST_F(DrawTest, CenteredTextIsFittedAndPlacedBetweenTheInsets) {
    XFontStruct* font = load_font(x.display, builtin_font_name);
    ASSERT_NE(font, nullptr);
    // The expected baseline of 21 rests on these metrics: text 13 high in a box of 34 leaves 21
    // rows, 10 of them go above, and 10 + 11 gives 21.
    ASSERT_EQ(font->ascent, 11);
    ASSERT_EQ(font->descent, 2);
    style.font = font;
    // The cases count on 7 pixels for a character, so 21 for the three dots.
    ASSERT_EQ(XTextWidth(font, "M", 1), 7);
    struct Case { bool rounded; int x0, x1; const char* text; const char* drawn; int x; };
    // In plain mode the room is the width less 4. A box 34 wide leaves 30, enough for "a..." at
    // 28; one 30 wide leaves 26, where only the dots at 21 fit. The start is x0 plus half the
    // spare width: 10 + (34 - 28) / 2 = 13.
    const Case cases[] = {
        // 180 x 34 in rounded mode: 152 pixels of room; "OK" is 14 wide: 10 + (166 >> 1).
        {true, 10, 190, "OK", "OK", 93},
        // 30 characters (210 px) do not fit 152: 18 bytes and "..." (147 px), centred in what
        // is left: 10 + (33 >> 1).
        {true, 10, 190, "abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqr...", 26},
        // Plain mode: 2 pixels of inset on each side.
        {false, 10, 44, "abcdefgh", "a...", 13},
        {false, 10, 40, "abcdefgh", "...", 14},
        {false, 10, 40, "ab", "ab", 18},
        // Room (18) narrower than the dots: leading bytes only.
        {false, 10, 32, "abcd", "ab", 14},
    };
    for (const Case& c : cases) {
        RoundedMode mode(c.rounded);
        // The reference is drawn with a bare XDrawString at the expected place. Comparing whole
        // pixmaps catches a wrong text, position or colour, and any stray pixel too.
        Pixmap got = x.pixmap(200, 40, background), want = x.pixmap(200, 40, background);
        draw_text_centered(x.display, got, x.gc, style, c.x0, 0, c.x1, 34, c.text);
        XSetFont(x.display, x.gc, font->fid);
        XSetForeground(x.display, x.gc, style.fg);
        XDrawString(x.display, want, x.gc, c.x, 21, c.drawn, static_cast<int>(std::strlen(c.drawn)));
        EXPECT_EQ(x.read(got, 0, 0, 200, 40), x.read(want, 0, 0, 200, 40)) << c.text;
    }
}

TEST_F(DrawTest, NoTextWithoutFontOrRoom) {
    RoundedMode mode(true);
    Pixmap p = x.pixmap(200, 40, background);
    draw_text_centered(x.display, p, x.gc, style, 0, 0, 180, 34, "no font");  // style.font null
    style.font = load_font(x.display, builtin_font_name);
    draw_text_centered(x.display, p, x.gc, style, 0, 0, 180, 34, "");
    // Rounded mode keeps 14 pixels free on each side, so a box 28 wide has no room left and not
    // even a first letter is drawn.
    draw_text_centered(x.display, p, x.gc, style, 0, 0, 28, 34, "narrow");  // room 0
    // One pixmap takes all three calls, and its 200 x 40 = 8000 pixels must still be background.
    EXPECT_EQ(x.read(p, 0, 0, 200, 40), std::vector<uint32_t>(8000, background));
}

// ---- Screens the rasteriser does not serve ----

TEST(ShallowScreen, SixteenBitScreenIsNeverRasterised) {
    // Needs a server of its own, since the depth belongs to the screen: 120 x 80 at 16 bits here.
    PrivateServer server;
    ASSERT_TRUE(server.start({"120x80x16"}));
    XSession session;
    ASSERT_TRUE(session.open(server.name.c_str()));
    RoundedMode mode(true);
    const Style style = test_style(session.display, session.screen, 6, 1);
    // The box is large enough and the colours are given, so the screen is what causes the refusal.
    EXPECT_FALSE(draw_shape(session.display, RootWindow(session.display, session.screen),
                            session.gc, 10, 10, 60, 40, 8, face_rgb, face_rgb, outline_rgb, 1.0));
    // Both pixmaps receive the same two drawings, once with rounded mode on and once with it off.
    // Equal pixels show that the fallback on this screen is the plain drawing.
    Pixmap rounded = session.pixmap(120, 80, 0), plain = session.pixmap(120, 80, 0);
    fill_rounded(session.display, rounded, session.gc, style, 10, 10, 60, 40);
    draw_box(session.display, rounded, session.gc, style, 10, 45, 60, 75);
    {
        RoundedMode off(false);
        fill_rounded(session.display, plain, session.gc, style, 10, 10, 60, 40);
        draw_box(session.display, plain, session.gc, style, 10, 45, 60, 75);
    }
    EXPECT_EQ(session.read(rounded, 0, 0, 120, 80), session.read(plain, 0, 0, 120, 80));
    colour_cache().entries.clear();
    session.close();
}
