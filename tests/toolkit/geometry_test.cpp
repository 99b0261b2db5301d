// Corner radii, insets, the rounded hit test and the colour arithmetic, without a server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/toolkit/rounded_mode.h"
#include "toolkit/shapes.h"

TEST(CornerRadius, ScalesByBoxSizeAndClampsToHalfTheShorterSide) {
    RoundedMode mode(true);
    struct Case { int w, h, font_height, expected; };
    const Case cases[] = {
        {180, 34, 13, 8},    // ordinary widget: 16 * 0.5
        {300, 30, 13, 15},   // wide: 16 * 1.1 = 17.6 -> 18, clamped to 30 / 2
        {299, 89, 13, 8},    // just below both large thresholds
        {120, 90, 13, 18},   // tall
        {700, 300, 13, 18},
        {15, 15, 0, 7},      // 8 clamped to 15 / 2
        {180, 34, 30, 15},   // a taller font raises the base size
        {400, 400, 60, 44},  // size capped at 40: 40 * 1.1
        {0, 10, 13, 0},
        {-4, 10, 13, 0},     // never negative
    };
    for (const Case& c : cases) {
        EXPECT_EQ(corner_radius(c.w, c.h, c.font_height), c.expected)
            << c.w << "x" << c.h << " font " << c.font_height;
    }
}

TEST(ContentInset, FourteenInRoundedModeAndTwoInPlainMode) {
    {
        RoundedMode mode(true);
        EXPECT_EQ(content_inset(0), 14);
        EXPECT_EQ(content_inset(13), 14);
        EXPECT_EQ(content_inset(16), 14);
        EXPECT_EQ(content_inset(20), 18);
        EXPECT_EQ(content_inset(100), 36);
        setenv("PLAINKIT_ROUNDED", "off", 1);
        EXPECT_EQ(content_inset(13), 2);
    }
    RoundedMode plain(false);
    EXPECT_EQ(content_inset(13), 2);
    EXPECT_EQ(content_inset(40), 2);
}

TEST(RoundedContains, CornersAreCutOnlyInRoundedMode) {
    // A 180 x 34 box at (10, 20) with radius 8.
    struct Case { int px, py; bool rounded_inside, plain_inside; };
    const Case cases[] = {
        {10, 20, false, true},    // the exact corner
        {190, 54, false, true},   // the opposite corner, edges inclusive
        {18, 20, true, true},     // where the top edge meets the arc
        {12, 22, false, true},    // 2,2 into the corner: 6*sqrt(2) > 8 from the arc centre
        {13, 23, true, true},     // 5*sqrt(2) < 8
        {100, 20, true, true},    // straight top edge
        {190, 37, true, true},    // straight right edge
        {9, 30, false, false},    // left of the box
        {100, 55, false, false},  // below the box
    };
    for (bool rounded : {true, false}) {
        RoundedMode mode(rounded);
        for (const Case& c : cases) {
            EXPECT_EQ(rounded_contains(c.px, c.py, 10, 20, 190, 54, 8),
                      rounded ? c.rounded_inside : c.plain_inside)
                << c.px << "," << c.py << (rounded ? " rounded" : " plain");
        }
    }
}

TEST(RoundedContains, RadiusLimitedByTheBoxAndZeroRadiusIsSquare) {
    RoundedMode mode(true);
    // 10 x 10 box: radius 40 acts as 5, so the box is a disc of radius 5 around (5, 5).
    EXPECT_TRUE(rounded_contains(5, 0, 0, 0, 10, 10, 40));
    EXPECT_TRUE(rounded_contains(1, 2, 0, 0, 10, 10, 40));  // 4^2 + 3^2 = 25
    EXPECT_FALSE(rounded_contains(1, 1, 0, 0, 10, 10, 40));
    EXPECT_TRUE(rounded_contains(0, 0, 0, 0, 10, 10, 0));
    EXPECT_TRUE(rounded_contains(0, 0, 0, 0, 10, 10, -3));
    setenv("PLAINKIT_ROUNDED", "0", 1);
    EXPECT_TRUE(rounded_contains(0, 0, 0, 0, 10, 10, 40));
}

TEST(ColourArithmetic, RoundsHalvesAwayFromZero) {
    RoundedMode mode(true);
    // 0 + 255 * 0.07 = 17.85; 100 + 155 * 0.07 = 110.85; 250 + 5 * 0.07 = 250.35
    EXPECT_EQ(lighten({0, 100, 250}), (Rgb32{18, 111, 250}));
    EXPECT_EQ(lighten({255, 255, 255}), (Rgb32{255, 255, 255}));
    // 10 - 0.5 = 9.5 -> 10; 30 - 1.5 = 28.5 -> 29; 200 - 10 = 190
    EXPECT_EQ(darken({10, 30, 200}, 0.05), (Rgb32{10, 29, 190}));
    // 0.22: 100 -> 78, 255 -> 198.9 -> 199
    EXPECT_EQ(darken({100, 255, 0}, 0.22), (Rgb32{78, 199, 0}));
}
