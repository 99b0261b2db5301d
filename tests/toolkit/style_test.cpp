// Styles and the colour, font and text-width caches against the test X server.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/private_server.h"
#include "tests/toolkit/x_session.h"
#include "toolkit/style.h"

namespace {

// Checks Style lookup and the three resource caches by calling the toolkit and then looking
// directly into the cache maps. The fixture opens a connection, copies it into a DrawContext and
// empties the caches before the connection closes, so the exact entry counts start from zero in
// each of its tests. Tests outside the fixture need no server or start their own. This helper
// rebuilds the key of a width entry: font id 12 and "abc" give "12", a NUL byte and "abc", and the
// NUL keeps id 1 with "2a" apart from id 12 with "a".
std::string width_key(const XFontStruct* font, const std::string& text) {
    std::string key = std::to_string(font->fid);
    key.push_back('\0');
    return key + text;
}

class StyleTest : public XTest {
protected:
    DrawContext context;
    void SetUp() override {
        XTest::SetUp();
        // The tests below count cache entries, which would stay at zero with caching switched off.
        ASSERT_TRUE(caching_enabled()) << "run without PLAINKIT_NO_CACHE";
        context.display = x.display;
        context.screen = x.screen;
        context.gc = x.gc;
        set_current_theme(nullptr);
    }
    void TearDown() override {
        // Cached entries refer to this connection; it is about to close.
        colour_cache().entries.clear();
        font_cache().entries.clear();
        text_width_cache().entries.clear();
        set_current_theme(nullptr);
        XTest::TearDown();
    }
};

}  // namespace

TEST(CacheSwitch, OnlyExactlyOneOrOnSwitchesCachingOff) {
    for (const char* off : {"1", "on"}) EXPECT_TRUE(no_cache_value_disables(off)) << off;
    // The match is exact: capitals, a trailing or leading space and other words for yes leave
    // caching on.
    for (const char* on : {"ON", "On", "0", "", "yes", "true", "1 ", " on", "off"}) {
        EXPECT_FALSE(no_cache_value_disables(on)) << '"' << on << '"';
    }
    // std::getenv returns null for an unset variable, so null has to mean that caching stays on.
    EXPECT_FALSE(no_cache_value_disables(nullptr));
}

// A shift gives 255 * 256 = 65280, where scaling to the full 16-bit range would give 65535.
// Likewise 1 becomes 256 and 128 becomes 32768.
TEST(ColourRequest, EightBitChannelsAreShiftedNotScaled) {
    const XColor white = colour_request(255, 255, 255);
    EXPECT_EQ(white.red, 65280);
    EXPECT_EQ(white.green, 65280);
    EXPECT_EQ(white.blue, 65280);
    EXPECT_EQ(white.flags, DoRed | DoGreen | DoBlue);
    const XColor mixed = colour_request(1, 128, 0);
    EXPECT_EQ(mixed.red, 256);
    EXPECT_EQ(mixed.green, 32768);
    EXPECT_EQ(mixed.blue, 0);
}

TEST(ResolveStyle, EmptyContextGivesTheEmptyStyle) {
    DrawContext empty;
    // An index with no Style behind it must not be followed; the result is a default-built Style,
    // whose line width is 1 rather than 0.
    empty.current = 3;
    const Style style = resolve_style(empty, "default");
    EXPECT_EQ(style.face, 0u);
    EXPECT_EQ(style.fg, 0u);
    EXPECT_EQ(style.rgb_valid, 0);
    EXPECT_EQ(style.radius, 0);
    EXPECT_EQ(style.line_width, 1);
    EXPECT_EQ(style.font, nullptr);
    EXPECT_TRUE(style.name.empty());
    EXPECT_EQ(font_height(style), 0);
}

TEST_F(StyleTest, BuiltinStylesWithoutThemeUseTheFallbackColours) {
    add_builtin_styles(context);
    ASSERT_EQ(context.styles.size(), 2u);
    // A reference into the vector: it ends with destroy_styles below, so the checks on it come
    // first.
    const Style& def = context.styles[0];
    EXPECT_EQ(def.name, "default");
    EXPECT_EQ(context.styles[1].name, "dark");
    EXPECT_EQ(context.current, 0);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(def.face_rgb, (Rgb32{225, 225, 225}));
    EXPECT_EQ(def.face_pressed_rgb, (Rgb32{120, 120, 120}));
    EXPECT_EQ(def.outline_rgb, (Rgb32{60, 60, 60}));
    EXPECT_EQ(def.fg_rgb, (Rgb32{20, 20, 20}));
    EXPECT_EQ(def.face, XSession::rgb(225, 225, 225));
    EXPECT_EQ(def.fg, XSession::rgb(20, 20, 20));
    EXPECT_EQ(def.rgb_valid, 1);
    EXPECT_EQ(def.radius, 6);
    EXPECT_EQ(def.line_width, 1);
    ASSERT_NE(def.font, nullptr);
    EXPECT_EQ(font_height(def), 13);
    EXPECT_EQ(context.styles[1].outline, XSession::rgb(200, 200, 200));
    destroy_styles(context);
    EXPECT_TRUE(context.styles.empty());
    // clear() alone would keep the vector's storage; zero capacity shows that it was given back
    // too.
    EXPECT_EQ(context.styles.capacity(), 0u);
}

TEST_F(StyleTest, BuiltinDefaultTakesTheThemePalette) {
    const Theme* theme = find_theme("nord");
    ASSERT_NE(theme, nullptr);
    set_current_theme(theme);
    add_builtin_styles(context);
    ASSERT_EQ(context.styles.size(), 2u);
    EXPECT_EQ(context.styles[0].face_rgb, widen(theme->palette[palette_surface]));
    EXPECT_EQ(context.styles[0].face_pressed_rgb, widen(theme->palette[palette_border]));
    // Outline and text share one palette entry, so a theme cannot set them apart in this Style.
    EXPECT_EQ(context.styles[0].outline_rgb, widen(theme->palette[palette_text]));
    EXPECT_EQ(context.styles[0].fg_rgb, widen(theme->palette[palette_text]));
    EXPECT_EQ(context.styles[1].face_rgb, (Rgb32{45, 45, 48}));  // "dark" is fixed
}

TEST_F(StyleTest, ResolveFindsByNameElseTheCurrentStyle) {
    add_builtin_styles(context);
    // A second Style of the same name is accepted and appended. Lookup runs from the front, so the
    // built-in "dark" keeps hiding it.
    add_style(context, "dark", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 0, 2, "fixed");
    ASSERT_EQ(context.styles.size(), 3u);
    EXPECT_EQ(resolve_style(context, "dark").face_rgb, (Rgb32{45, 45, 48}));  // first match
    context.current = 1;
    EXPECT_EQ(resolve_style(context, "").name, "dark");
    EXPECT_EQ(resolve_style(context, "Default").name, "dark");  // names compare exactly
    EXPECT_EQ(context.current, 1);
    // With three Styles the valid indexes are 0 to 2. An index past the end or below zero falls
    // back to Style 0, and the lookup also writes that 0 back into the context.
    for (int out_of_range : {3, 7, -1}) {
        context.current = out_of_range;
        EXPECT_EQ(resolve_style(context, "missing").name, "default");
        EXPECT_EQ(context.current, 0);
    }
    Style copy = resolve_style(context, "default");
    copy.fg = 12345;
    EXPECT_NE(context.styles[0].fg, 12345u);  // a copy, never the stored Style
}

TEST_F(StyleTest, FontFallsBackToFixedWithoutAMessage) {
    struct Case { const char* font_name; };
    for (const Case c : {Case{"-no-such-font-at-all-*"}, Case{""}}) {
        // A copy taken while the fixture's context has no Styles, so each case finds its own Style
        // at index 0.
        DrawContext local = context;
        testing::internal::CaptureStdout();
        add_style(local, "s", {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, 6, 1, c.font_name);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(local.styles.size(), 1u) << c.font_name;
        // The pointers are equal because load_font answers from the cache with the font that
        // add_style got.
        EXPECT_EQ(local.styles[0].font, load_font(x.display, "fixed"));
    }
}

TEST_F(StyleTest, ColourCacheKeysByDisplayScreenAndColour) {
    const uint32_t white = pixel_for(x.display, x.screen, 255, 255, 255);
    EXPECT_EQ(white, 0xFFFFFFu);
    ASSERT_EQ(colour_cache().entries.size(), 1u);
    // The colour part of the key is packed as 0xRRGGBB, here 255 in each channel.
    const ColourCache::Key key{x.display, x.screen, 0xFFFFFFu};
    EXPECT_EQ(colour_cache().entries.count(key), 1u);
    // The Rgb32 overload reaches the same entry: after this call and one new colour the count is
    // 2, not 3.
    EXPECT_EQ(pixel_for(x.display, x.screen, {255, 255, 255}), white);
    EXPECT_EQ(pixel_for(x.display, x.screen, 10, 20, 30), XSession::rgb(10, 20, 30));
    EXPECT_EQ(colour_cache().entries.size(), 2u);
}

TEST_F(StyleTest, FontCacheKeepsLoadedFontsAndNeverMissingOnes) {
    XFontStruct* fixed = load_font(x.display, "fixed");
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(load_font(x.display, "fixed"), fixed);
    EXPECT_EQ(load_font(x.display, "-no-such-font-*"), nullptr);
    EXPECT_EQ(load_font(x.display, ""), nullptr);
    // Two failed loads left no entry behind, so a missing name is not remembered as missing.
    EXPECT_EQ(font_cache().entries.size(), 1u);
    EXPECT_EQ(font_cache().entries.count({x.display, "fixed"}), 1u);
}

TEST_F(StyleTest, TextWidthMeasuresAndCachesUnderFontIdAndText) {
    XFontStruct* font = load_font(x.display, builtin_font_name);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(text_width(font, ""), 0);
    EXPECT_EQ(text_width(nullptr, ""), 0);
    // Without a font a byte counts as 8 pixels: 3 * 8 = 24.
    EXPECT_EQ(text_width(nullptr, "abc"), 24);
    EXPECT_EQ(text_width(font, "abc"), 21);  // 7 x 13 cells
    // The explicit length 3 keeps the NUL and the byte after it; a plain C string would end at
    // "a".
    EXPECT_EQ(text_width(font, std::string("a\0b", 3)), XTextWidth(font, "a\0b", 3));
    const auto& entries = text_width_cache().entries;
    ASSERT_EQ(entries.count(width_key(font, "abc")), 1u);
    EXPECT_EQ(entries.at(width_key(font, "abc")), 21);
    // Keys of one font never collide with another's, nor a text with its prefix.
    XFontStruct* other = load_font(x.display, "-misc-fixed-medium-r-normal--20-*");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(text_width(other, "abc"), XTextWidth(other, "abc", 3));
    EXPECT_EQ(text_width(font, "ab"), 14);
    EXPECT_EQ(text_width(font, "abc"), 21);
}

TEST_F(StyleTest, TextWidthCacheIsEmptiedWhenFullAndStaysCorrect) {
    XFontStruct* font = load_font(x.display, builtin_font_name);
    ASSERT_NE(font, nullptr);
    auto& entries = text_width_cache().entries;
    entries.clear();
    // The loop runs one past the limit. Fullness is tested before a new text is stored, and only a
    // size above the limit counts as full: with a limit of 3, the texts 0 to 3 make 4 entries, and
    // the next miss empties the map and stores itself as the single entry.
    for (std::size_t i = 0; i <= TextWidthCache::limit; ++i) {
        EXPECT_EQ(text_width(font, std::to_string(i)), 7 * static_cast<int>(std::to_string(i).size()));
    }
    ASSERT_EQ(entries.size(), TextWidthCache::limit + 1);
    EXPECT_EQ(text_width(font, "0"), 7);  // a hit leaves the cache as it is
    EXPECT_EQ(entries.size(), TextWidthCache::limit + 1);
    EXPECT_EQ(text_width(font, "new text"), 56);
    EXPECT_EQ(entries.size(), 1u);
    // This text was dropped with the rest, so it is measured again and becomes the second entry.
    EXPECT_EQ(text_width(font, "0"), 7);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_LE(entries.load_factor(), 1.0f);
}

// Two screens of one display: the same colour is one entry per screen.
TEST(ColourCacheScreens, SameColourIsAllocatedOncePerScreen) {
    PrivateServer server;
    ASSERT_TRUE(server.start({"64x64x24", "64x64x24"}));
    XSession session;
    ASSERT_TRUE(session.open(server.name.c_str()));
    ASSERT_EQ(ScreenCount(session.display), 2);
    colour_cache().entries.clear();
    const uint32_t first = pixel_for(session.display, 0, 12, 34, 56);
    const uint32_t second = pixel_for(session.display, 1, 12, 34, 56);
    EXPECT_EQ(first, XSession::rgb(12, 34, 56));
    EXPECT_EQ(second, XSession::rgb(12, 34, 56));
    // A repeat on screen 1 finds its entry, so the count below stays at 2. The key 0x0C2238 is 12,
    // 34 and 56 in hexadecimal.
    pixel_for(session.display, 1, 12, 34, 56);
    EXPECT_EQ(colour_cache().entries.size(), 2u);
    EXPECT_EQ(colour_cache().entries.count({session.display, 0, 0x0C2238u}), 1u);
    EXPECT_EQ(colour_cache().entries.count({session.display, 1, 0x0C2238u}), 1u);
    colour_cache().entries.clear();
    // XSession has no destructor, so the connection is closed by hand, while the server object is
    // still in scope.
    session.close();
}
