// The theme table, lookup by id, the listing and the colour-or-fallback rule.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/theme.h"

namespace {

// Compares the built-in theme table and the functions that read it with ids, colours and listing
// lines written out here, so a change to a covered row or to the layout has to be made in both
// places. Lookup is checked to return the table row itself, and the colour rule to take its value
// from the current theme or else from the caller's fallback. The current theme is shared by the
// whole process, which is why the tests that set it use a fixture that clears it. The line
// splitter here gives no empty last entry for a final newline: "a\nb\n" becomes two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Puts the channels into one 0xRRGGBB number, so cells can be written like usual colour codes:
// {0x0d, 0x11, 0x17} becomes 0x0d1117. The casts come before the shifts, so the shifting is
// unsigned.
uint32_t packed(Rgb colour) { return uint32_t(colour.r) << 16 | uint32_t(colour.g) << 8 | colour.b; }

// A theme left in place would leak into later tests that count on starting without one.
struct ResetTheme : ::testing::Test {
    void TearDown() override { set_current_theme(nullptr); }
};

}  // namespace

// ---- Table -------------------------------------------------------------------------------

TEST(ThemeTable, RowsAreInListingOrderWithDarkThemesFirst) {
    const std::vector<std::string> ids = {"github-dark", "one-dark", "dracula", "monokai", "tokyo-night",
                                          "catppuccin-mocha", "nord", "solarized-dark", "gruvbox-dark",
                                          "github-light", "catppuccin-latte", "solarized-light"};
    // The list is indexed by the table's own row count, so a new row needs its id at the same
    // position here.
    for (int i = 0; i < theme_count; ++i) {
        EXPECT_EQ(themes[i].id, ids[static_cast<std::size_t>(i)]) << "row " << i;
        // Rows 0 to 8 are the dark themes and 9 to 11 the light ones, so a new dark theme also
        // moves the 9.
        EXPECT_EQ(themes[i].dark, i < 9 ? 1 : 0) << themes[i].id;
    }
}

TEST(ThemeTable, IdsAreLowerCaseWordsJoinedByDashes) {
    std::set<std::string> seen;
    for (const Theme& theme : themes) {
        std::string id = theme.id;
        // insert reports false in its second member when the id was there already.
        EXPECT_TRUE(seen.insert(id).second) << "duplicate " << id;
        // Digits and blanks fail here as well as capitals. The cast is needed because islower is
        // undefined for negative char values.
        for (char c : id) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || c == '-') << id;
        EXPECT_NE(id.front(), '-');
        EXPECT_NE(id.back(), '-');
    }
}

// Cells spread over every column and several rows: a shifted column or a swapped pair of
// channels shows up here.
TEST(ThemeTable, PaletteCellsHoldTheirColours) {
    struct Cell {
        const char* id;
        int index;
        uint32_t colour;
    };
    // Columns run from 0 to 17. Some colours occur twice in a row of the table, such as entries 4
    // and 5 of dracula.
    const Cell cells[] = {
        {"github-dark", 0, 0x0d1117},     {"github-dark", 17, 0xf778ba},  {"one-dark", 1, 0xabb2bf},
        {"dracula", 4, 0x44475a},         {"dracula", 5, 0x44475a},       {"monokai", 6, 0xa59f85},
        {"tokyo-night", 3, 0x7aa2f7},     {"catppuccin-mocha", 10, 0x89b4fa},
        {"nord", 7, 0xa3be8c},            {"nord", 8, 0xebcb8b},          {"nord", 17, 0x81a1c1},
        {"solarized-dark", 2, 0x073642},  {"solarized-dark", 4, 0x073642}, {"gruvbox-dark", 9, 0xfb4934},
        {"gruvbox-dark", 14, 0xd3869b},   {"github-light", 0, 0xffffff},  {"github-light", 2, 0xf6f8fa},
        {"github-light", 16, 0xbc4c00},   {"catppuccin-latte", 11, 0x2f8a20},
        {"catppuccin-latte", 12, 0xdf8e1d}, {"catppuccin-latte", 15, 0x179299},
        {"solarized-light", 13, 0xdc322f}, {"solarized-light", 1, 0x586e75},
    };
    for (const Cell& cell : cells) {
        const Theme* theme = find_theme(cell.id);
        // Stops the test before a missing id leads to a null pointer being read on the next line.
        ASSERT_NE(theme, nullptr) << cell.id;
        EXPECT_EQ(packed(theme->palette[cell.index]), cell.colour) << cell.id << " entry " << cell.index;
    }
}

// ---- Lookup ------------------------------------------------------------------------------

TEST(ThemeLookup, MatchesWholeIdsExactly) {
    // The addresses are compared, so a copy of the row would not do.
    EXPECT_EQ(find_theme("github-dark"), &themes[0]);
    EXPECT_EQ(find_theme("solarized-light"), &themes[11]);
    // Covers the empty id, wrong case, blanks on either side, a shortened and a lengthened id, and
    // a title in place of an id.
    for (const char* miss : {"", "GitHub-Dark", "Nord", "nord ", " nord", "nor", "nordx", "github",
                             "GitHub Dark", "solarized"}) {
        EXPECT_EQ(find_theme(miss), nullptr) << "'" << miss << "'";
    }
    // The 6 characters are "nord", a null and "x". A comparison that stopped at the null would
    // wrongly find nord, so the whole length has to count.
    EXPECT_EQ(find_theme(std::string("nord\0x", 6)), nullptr);
}

// ---- Listing -----------------------------------------------------------------------------

TEST(ThemeListing, HeaderThenOneAlignedLinePerRow) {
    std::string listing = theme_listing();
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing.back(), '\n');
    std::vector<std::string> lines = lines_of(listing);
    // One header and 12 themes. The lines are indexed below, so a wrong count ends the test here.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "Available themes (--theme <name> or PLAINKIT_THEME=<name>):");
    EXPECT_EQ(lines[1], "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)");
    EXPECT_EQ(lines[6], "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)");
    EXPECT_EQ(lines[12], "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. (light)");
    for (int i = 0; i < theme_count; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i) + 1];
        // Each row starts with two blanks, and the id is padded to 21 columns, which puts the
        // description at column 23: "github-dark" has 11 characters and gets 10 blanks.
        EXPECT_EQ(line.find(themes[i].id), 2u) << line;
        EXPECT_EQ(line.find(themes[i].description), 23u) << "description column: " << line;
        std::string kind = themes[i].dark ? " (dark)" : " (light)";
        // The kind is compared from the end of the line because descriptions differ in length.
        EXPECT_EQ(line.substr(line.size() - kind.size()), kind) << line;
    }
}

// ---- Current theme and fallback ----------------------------------------------------------

TEST_F(ResetTheme, ColourComesFromTheCurrentThemeOrTheFallback) {
    const Rgb32 fallback{225, 225, 225};
    EXPECT_EQ(current_theme(), nullptr);
    // Without a theme the fallback comes back unchanged, even for a valid entry.
    EXPECT_EQ(theme_color_or(palette_surface, fallback), fallback);

    set_current_theme(find_theme("github-light"));
    EXPECT_EQ(theme_color_or(palette_background, fallback), (Rgb32{255, 255, 255}));
    EXPECT_EQ(theme_color_or(palette_surface, fallback), (Rgb32{0xf6, 0xf8, 0xfa}));
    EXPECT_EQ(theme_color_or(palette_muted, fallback), (Rgb32{0x59, 0x63, 0x6e}));

    set_current_theme(find_theme("solarized-dark"));
    // Two different entries of this theme hold the same colour.
    EXPECT_EQ(theme_color_or(palette_surface, fallback), theme_color_or(palette_selection, fallback));
    EXPECT_EQ(theme_color_or(palette_accent, fallback), (Rgb32{0x26, 0x8b, 0xd2}));

    // The palette ends at entry 17. An index just past it or below 0 gives the fallback, although
    // a theme is set, instead of reading outside the palette.
    EXPECT_EQ(theme_color_or(18, fallback), fallback) << "no entry past the palette";
    EXPECT_EQ(theme_color_or(-1, fallback), fallback);

    set_current_theme(nullptr);
    EXPECT_EQ(theme_color_or(palette_text, Rgb32{20, 20, 20}), (Rgb32{20, 20, 20}));
}

TEST(ThemeColour, WideningKeepsChannelsUnsigned) {
    EXPECT_EQ(widen(Rgb{255, 128, 0}), (Rgb32{255, 128, 0}));
    // Treated as signed 8-bit values, 0x80 and 0xff would widen to -128 and -1 instead of 128 and
    // 255.
    EXPECT_EQ(widen(Rgb{0x80, 0xff, 0x01}), (Rgb32{128, 255, 1}));
}
