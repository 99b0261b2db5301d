#pragma once
// What all five widget kinds share: the header, the connection, colours, hit test, keysyms.
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/style.h"
#include "toolkit/theme.h"

struct Widget {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    DrawContext* context = nullptr;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string type_name;
    std::string text;
    std::string style_name;
    uint8_t visible = 1;
    uint8_t sensitive = 1;
    uint8_t has_focus = 0;
};

// The GUI's shared connection, set once before the first widget is created; label_new and
// button_new take their connection fields from here.
struct WidgetConnection {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    DrawContext* context = nullptr;
};
WidgetConnection& gui_connection();

// Fills the connection fields and the box of a header.
void widget_init(Widget& widget, Display* display, int screen, Window window, GC gc,
                 DrawContext* context, int x0, int y0, int x1, int y1, const char* type_name);

inline int widget_width(const Widget& w) { return w.x1 - w.x0; }
inline int widget_height(const Widget& w) { return w.y1 - w.y0; }

// The widget's resolved Style (the empty Style when it has no context).
Style widget_style(const Widget& widget);

// Hit test: the box, edges included, within rounded corners in rounded mode.
bool widget_contains(const Widget& widget, int x, int y);

// Point a Style slot at one of the widget's own colours.
void style_set_face(Style& style, Display* display, int screen, Rgb32 colour);
void style_set_outline(Style& style, Display* display, int screen, Rgb32 colour);
void style_set_fg(Style& style, Display* display, int screen, Rgb32 colour);

// Width of `length` bytes of `text` from `start` with the Style's font (8 px per byte without);
// a range reaching past the text is cut at its end.
inline int measure_bytes(const Style& style, const std::string& text, std::size_t start,
                         std::size_t length) {
    start = std::min(start, text.size());
    length = std::min(length, text.size() - start);
    return text_width(style.font, text.data() + start, length);
}

// Widths of single bytes in one Style's font, each read once through text_width (and so through
// the width cache). A core font measures a text as the sum of its bytes' widths, so running sums
// of these give every prefix width of a line in one pass instead of one measurement per prefix.
// A record lives for one layout, press or draw; nothing is kept between calls.
struct ByteWidths {
    explicit ByteWidths(const Style& style) : font(style.font) { widths.fill(unmeasured); }
    int of(char byte) {
        int& width = widths[static_cast<unsigned char>(byte)];
        if (width == unmeasured) width = text_width(font, &byte, 1);
        return width;
    }
    int64_t of(const std::string& text, std::size_t start, std::size_t length) {
        int64_t sum = 0;
        for (std::size_t i = start; i < start + length; ++i) sum += of(text[i]);
        return sum;
    }

private:
    static constexpr int unmeasured = INT32_MIN;
    const XFontStruct* font;
    std::array<int, 256> widths;
};

// Drawing helpers for a widget with a live connection.
void set_foreground(const Widget& widget, Rgb32 colour);
void set_line_width(const Widget& widget, int width);
// The filled, framed box of a text field: `fill` inside, a 2-pixel `focus` border while focused,
// otherwise the Style's own border.
void draw_field_frame(const Widget& widget, const Style& style, Rgb32 fill, Rgb32 focus);
// Sets the GC's font and the fg slot's pixel, then draws the bytes with their baseline at y.
void draw_bytes(const Widget& widget, const Style& style, int x, int baseline, const char* bytes,
                std::size_t length);

// Calls a slot when it is set.
template <typename Slot, typename... Args>
void notify(const Slot& slot, Args... args) {
    if (slot) slot(args...);
}

// Keysyms the widgets take.
namespace keys {
constexpr unsigned long return_key = 0xFF0D;
constexpr unsigned long keypad_enter = 0xFF8D;
constexpr unsigned long space = 0x20;
constexpr unsigned long backspace = 0xFF08;
constexpr unsigned long tab = 0xFF09;
constexpr unsigned long delete_key = 0xFFFF;
constexpr unsigned long home = 0xFF50;
constexpr unsigned long left = 0xFF51;
constexpr unsigned long up = 0xFF52;
constexpr unsigned long right = 0xFF53;
constexpr unsigned long down = 0xFF54;
constexpr unsigned long page_up = 0xFF55;
constexpr unsigned long page_down = 0xFF56;
constexpr unsigned long end = 0xFF57;
}  // namespace keys

// Return or keypad Enter (bit 7 cleared).
inline bool is_return_key(unsigned long keysym) { return (keysym & ~0x80UL) == keys::return_key; }
