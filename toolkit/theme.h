#pragma once
// The twelve built-in colour themes and the current-theme selection. No X here.
#include <cstdint>
#include <string>

// One palette colour as stored in the table: three 8-bit channels.
struct Rgb {
    uint8_t r, g, b;
};

// A colour widened to three signed 32-bit channels (0..255), as Styles and widgets hold it.
struct Rgb32 {
    int32_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb32&, const Rgb32&) = default;
};

struct Theme {
    const char* id;
    const char* display_name;
    const char* description;
    uint8_t dark;
    Rgb palette[18];
};

// Palette roles used by drawing; entries 7..17 are carried but unused.
enum PaletteRole : int {
    palette_background = 0,
    palette_text = 1,
    palette_surface = 2,
    palette_accent = 3,
    palette_selection = 4,
    palette_border = 5,
    palette_muted = 6,
};

constexpr int theme_count = 12;
extern const Theme themes[theme_count];

// Exact, case-sensitive lookup by id; nullptr when no row matches.
const Theme* find_theme(const std::string& id);

// The "Available themes ..." listing, one line per row, each ending in "\n".
std::string theme_listing();

const Theme* current_theme();
void set_current_theme(const Theme* theme);

Rgb32 widen(Rgb colour);

// The current theme's palette entry, or `fallback` when no theme is selected.
Rgb32 theme_color_or(int index, Rgb32 fallback);
