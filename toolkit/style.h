#pragma once
// Styles, the drawing context and the colour, font and text-width caches.
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolkit/theme.h"

// ---- Styles and the drawing context ----

struct Style {
    uint32_t face = 0;
    uint32_t face_pressed = 0;
    uint32_t outline = 0;
    uint32_t fg = 0;
    Rgb32 face_rgb{};
    Rgb32 face_pressed_rgb{};
    Rgb32 outline_rgb{};
    Rgb32 fg_rgb{};
    uint8_t rgb_valid = 0;
    int32_t radius = 0;
    int32_t line_width = 1;
    XFontStruct* font = nullptr;
    std::string name;
};

struct DrawContext {
    std::vector<Style> styles;
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    GC gc = nullptr;
    int current = 0;
};

inline constexpr const char* builtin_font_name = "-misc-fixed-medium-r-normal--13-*";

// Appends a Style, or prints "Failed to load any font (tried: ...)" and adds nothing.
void add_style(DrawContext& context, const std::string& name, Rgb32 face, Rgb32 face_pressed,
               Rgb32 outline, Rgb32 fg, int radius, int line_width, const std::string& font_name);

// Registers "default" and "dark" and makes "default" current.
void add_builtin_styles(DrawContext& context);

// A copy of the named Style, or of the current one; the empty Style when none exist.
Style resolve_style(DrawContext& context, const std::string& name);

void destroy_styles(DrawContext& context);

// Font ascent + descent, 0 without a font.
int font_height(const Style& style);

// ---- Colours, fonts and text widths ----

// Cached colour allocation; the screen's black pixel when allocation fails.
uint32_t pixel_for(Display* display, int screen, int red, int green, int blue);
inline uint32_t pixel_for(Display* display, int screen, Rgb32 colour) {
    return pixel_for(display, screen, colour.r, colour.g, colour.b);
}

// The colour request sent to the server: 8-bit channels shifted to 16 bits (255 -> 65280).
XColor colour_request(int red, int green, int blue);

// Cached font load; nullptr when the font does not exist (not cached).
XFontStruct* load_font(Display* display, const std::string& name);

// Width in pixels; 8 per byte without a font.
int text_width(const XFontStruct* font, const char* text, std::size_t length);
inline int text_width(const XFontStruct* font, const std::string& text) {
    return text_width(font, text.data(), text.size());
}

// ---- The cache switch ----

// The PLAINKIT_NO_CACHE decision, taken once.
bool caching_enabled();

// True for the values of PLAINKIT_NO_CACHE that switch the caches off: exactly "1" or "on".
bool no_cache_value_disables(const char* value);

// ---- Cache records (process-wide, created on first use, never trimmed except as noted) ----

// X pixels by (display, screen, 0xRRGGBB); no limit.
struct ColourCache {
    using Key = std::tuple<Display*, int, uint32_t>;
    std::map<Key, uint32_t> entries;
};
ColourCache& colour_cache();

// Loaded fonts by (display, name); no limit; a font that fails to load is never stored.
struct FontCache {
    using Key = std::pair<Display*, std::string>;
    std::map<Key, XFontStruct*> entries;
};
FontCache& font_cache();

// Widths by "<font id>\0<text bytes>"; emptied whole when a new entry would be added while it
// holds more than `limit` entries.
struct TextWidthCache {
    static constexpr std::size_t limit = 8192;
    std::unordered_map<std::string, int> entries;
};
TextWidthCache& text_width_cache();
