/*
 * Turns colours and font names into X resources, measures text and keeps the list of named styles
 * in a DrawContext. add_style allocates the pixels and loads a font, then appends the style;
 * resolve_style later returns a copy by name or falls back to the current one. Colour, font and
 * text width lookups go through process-wide caches, unless PLAINKIT_NO_CACHE switched them off at
 * the first query. Failed colour and font requests are not cached, so a later call tries them
 * again.
 */
#include "toolkit/style.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Cache switch ----

bool decide_caching() {
    return !no_cache_value_disables(std::getenv("PLAINKIT_NO_CACHE"));
}

// ---- Font fallback ----

void report_no_font(const std::vector<std::string>& tried) {
    std::string line = "Failed to load any font (tried: ";
    for (std::size_t i = 0; i < tried.size(); ++i) {
        if (i > 0) line += ", ";
        line += tried[i];
    }
    line += ")\n";
    // Sent as one string and flushed, so the message appears at once even when stdout is buffered.
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// The Style's font name first (when given), then "fixed", then "helvetica".
XFontStruct* load_with_fallbacks(Display* display, const std::string& font_name) {
    std::vector<std::string> tried;
    if (!font_name.empty()) tried.push_back(font_name);
    tried.push_back("fixed");
    tried.push_back("helvetica");
    for (const std::string& name : tried) {
        // The first name that loads wins, so a fallback font is used without any report; the
        // message appears only when all names fail.
        if (XFontStruct* font = load_font(display, name)) return font;
    }
    report_no_font(tried);
    return nullptr;
}

// ---- Text measurement ----

int clamp_to_int(int64_t value) {
    // Only the upper end is limited, which is enough for lengths and sums of widths.
    return static_cast<int>(std::min<int64_t>(value, INT_MAX));
}

// XTextWidth takes an int count; very long texts are measured in pieces.
int measure_text(const XFontStruct* font, const char* text, std::size_t length) {
    // A text of 2,500,000 bytes is measured as two pieces of 1,048,576 and one of 402,848. The
    // 64-bit total cannot wrap while they are added.
    constexpr std::size_t piece = std::size_t{1} << 20;
    int64_t total = 0;
    for (std::size_t start = 0; start < length; start += piece) {
        std::size_t count = std::min(piece, length - start);
        total += XTextWidth(const_cast<XFontStruct*>(font), text + start, static_cast<int>(count));
    }
    return clamp_to_int(total);
}

// Reused so that a cache hit costs no allocation.
void build_width_key(std::string& key, const XFontStruct* font, const char* text,
                     std::size_t length) {
    // Room for the 20 digits of the largest 64-bit font id.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, font->fid).ptr;
    key.assign(digits, end);
    // The separator keeps id and text apart: without it, font 1 with text "23" and font 12 with
    // text "3" would share a key. Zero bytes in the text do no harm, as the digits end at the
    // first one.
    key.push_back('\0');
    key.append(text, length);
}

int cached_text_width(const XFontStruct* font, const char* text, std::size_t length) {
    thread_local std::string key;
    build_width_key(key, font, text, length);
    TextWidthCache& cache = text_width_cache();
    auto found = cache.entries.find(key);
    if (found != cache.entries.end()) return found->second;
    int width = measure_text(font, text, length);
    // The test comes before the insertion, so the cache can reach limit + 1 entries; the next miss
    // then empties it whole.
    if (cache.entries.size() > TextWidthCache::limit) cache.entries.clear();
    cache.entries.emplace(key, width);
    return width;
}

}  // namespace

// ---- Cache records ----

// The caches live until the process ends and are never destroyed: the colours and fonts they
// hold belong to the connection, and a cache torn down at exit would leave its loaded fonts
// unreachable (leak checkers would count them as lost).

ColourCache& colour_cache() {
    static ColourCache& cache = *new ColourCache;
    return cache;
}

FontCache& font_cache() {
    static FontCache& cache = *new FontCache;
    return cache;
}

TextWidthCache& text_width_cache() {
    static TextWidthCache& cache = *[] {
        auto* fresh = new TextWidthCache;
        fresh->entries.max_load_factor(1.0f);
        return fresh;
    }();
    return cache;
}

// Only exactly "1" or "on" counts; null, "0" and "ON" leave caching enabled.
bool no_cache_value_disables(const char* value) {
    return value != nullptr && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
}

bool caching_enabled() {
    // A function-local static: read once, and its initialisation is guarded against races.
    static const bool enabled = decide_caching();
    return enabled;
}

// ---- Colours ----

XColor colour_request(int red, int green, int blue) {
    XColor colour{};
    // X channels have 16 bits, so the 8-bit value goes into the high byte: 225 becomes 57600. The
    // mask wraps values out of range, so 256 becomes 0.
    colour.red = static_cast<unsigned short>((red & 255) << 8);
    colour.green = static_cast<unsigned short>((green & 255) << 8);
    colour.blue = static_cast<unsigned short>((blue & 255) << 8);
    colour.flags = DoRed | DoGreen | DoBlue;
    return colour;
}

uint32_t pixel_for(Display* display, int screen, int red, int green, int blue) {
    const bool caching = caching_enabled();
    // Masked like the request itself, so inputs that ask for the same colour share one entry; 225,
    // 225, 225 packs to 0xE1E1E1.
    const uint32_t packed = static_cast<uint32_t>((red & 255) << 16 | (green & 255) << 8 |
                                                  (blue & 255));
    const ColourCache::Key key{display, screen, packed};
    if (caching) {
        auto found = colour_cache().entries.find(key);
        if (found != colour_cache().entries.end()) return found->second;
    }
    XColor colour = colour_request(red, green, blue);
    if (!XAllocColor(display, DefaultColormap(display, screen), &colour)) {
        // Black stands in when the colormap has no free cell. Returning before the insertion keeps
        // this substitute out of the cache.
        return static_cast<uint32_t>(BlackPixel(display, screen));
    }
    const auto pixel = static_cast<uint32_t>(colour.pixel);
    if (caching) colour_cache().entries[key] = pixel;
    return pixel;
}

// ---- Fonts ----

XFontStruct* load_font(Display* display, const std::string& name) {
    // An empty name is refused before the cache and the server are asked.
    if (name.empty()) return nullptr;
    const bool caching = caching_enabled();
    FontCache::Key key{display, name};
    if (caching) {
        auto found = font_cache().entries.find(key);
        if (found != font_cache().entries.end()) return found->second;
    }
    XFontStruct* font = XLoadQueryFont(display, name.c_str());
    // The key is moved only here, after the lookup has finished with it.
    if (font != nullptr && caching) font_cache().entries[std::move(key)] = font;
    return font;
}

int text_width(const XFontStruct* font, const char* text, std::size_t length) {
    // Without a font each byte counts as 8 pixels, so 5 bytes give 40 and layout still has a
    // usable size.
    if (font == nullptr) return clamp_to_int(static_cast<int64_t>(length) * 8);
    if (!caching_enabled()) return measure_text(font, text, length);
    return cached_text_width(font, text, length);
}

int font_height(const Style& style) {
    // A height of 0 makes the rounded metrics fall back to base_size.
    if (style.font == nullptr) return 0;
    return style.font->ascent + style.font->descent;
}

// ---- Styles ----

void add_style(DrawContext& context, const std::string& name, Rgb32 face, Rgb32 face_pressed,
               Rgb32 outline, Rgb32 fg, int radius, int line_width, const std::string& font_name) {
    Style style;
    style.face = pixel_for(context.display, context.screen, face);
    style.face_pressed = pixel_for(context.display, context.screen, face_pressed);
    style.outline = pixel_for(context.display, context.screen, outline);
    style.fg = pixel_for(context.display, context.screen, fg);
    style.face_rgb = face;
    style.face_pressed_rgb = face_pressed;
    style.outline_rgb = outline;
    style.fg_rgb = fg;
    // Tells the drawing code that the RGB fields may be used for rasterising.
    style.rgb_valid = 1;
    style.radius = radius;
    style.line_width = line_width;
    style.name = name;
    style.font = load_with_fallbacks(context.display, font_name);
    // A style without any font is dropped, so the styles in the list that were added here have
    // one. The pixels allocated above stay allocated.
    if (style.font == nullptr) return;
    // Names are not checked for duplicates; resolve_style returns the earliest match, so a later
    // style of the same name stays hidden.
    context.styles.push_back(std::move(style));
}

void add_builtin_styles(DrawContext& context) {
    // Follows the theme where it supplies colours, with the literals as fallbacks, while "dark"
    // below is fixed.
    add_style(context, "default", theme_color_or(palette_surface, {225, 225, 225}),
              theme_color_or(palette_border, {120, 120, 120}),
              theme_color_or(palette_text, {60, 60, 60}), theme_color_or(palette_text, {20, 20, 20}),
              6, 1, builtin_font_name);
    add_style(context, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1,
              builtin_font_name);
    // Searched by name rather than assumed to be index 0, because the context may already hold
    // styles and add_style may have added nothing. Without a match, current is unchanged.
    for (std::size_t i = 0; i < context.styles.size(); ++i) {
        if (context.styles[i].name == "default") {
            context.current = static_cast<int>(i);
            return;
        }
    }
}

// An unknown name is treated like an empty one and gives the current style. The result is a copy,
// so it survives changes to the list, though its font pointer is shared.
Style resolve_style(DrawContext& context, const std::string& name) {
    if (!name.empty()) {
        for (const Style& style : context.styles) {
            if (style.name == name) return style;
        }
    }
    if (context.styles.empty()) return Style{};
    if (context.current < 0 || static_cast<std::size_t>(context.current) >= context.styles.size()) {
        // The repaired index is written back to the context, so later lookups start from a valid
        // one.
        context.current = 0;
    }
    return context.styles[static_cast<std::size_t>(context.current)];
}

void destroy_styles(DrawContext& context) {
    // Swapping with a temporary also releases the vector's storage, which clear() would keep.
    // Cached fonts and pixels are left alone.
    std::vector<Style>().swap(context.styles);
}
