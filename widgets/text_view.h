#pragma once
#include <functional>
#include <string>
#include <vector>

#include "widgets/widget.h"

struct VisualLine {
    int32_t start = 0;
    int32_t length = 0;
};

struct TextView {
    Widget base;
    int32_t cursor = 0;
    uint8_t cursor_visible = 1;
    int32_t first_line = 0;
    uint8_t editable = 1;
    uint8_t wrap = 1;
    int32_t max_length = 0;
    int32_t alignment = 0;
    uint8_t accepts_tab = 1;
    uint8_t accepts_return = 1;
    uint8_t caret_on = 1;
    int32_t margin = 6;
    Rgb32 background_color{};
    Rgb32 insensitive_background_color{};
    Rgb32 focus_color{};
    Rgb32 insensitive_text_color{};
    Rgb32 caret_color{};
    std::function<void()> on_changed;
};

TextView* text_view_new(Display* display, int screen, Window window, GC gc, DrawContext* context,
                        int x, int y, int width, int height);
void text_view_set_text(TextView& view, const std::string& text);
bool text_view_press(TextView& view, int x, int y, int number);
bool text_view_key(TextView& view, unsigned long keysym, const char* chars);
// The mouse wheel over the view (buttons 4 up and 5 down) scrolls it by three visual lines; it
// neither moves the cursor nor takes the focus. Every other button: false.
bool text_view_wheel(TextView& view, int x, int y, int number);
void text_view_draw(const TextView& view);

// Layout, recomputed from the text at every call. The forms without a Style resolve the
// view's Style themselves; the others take one already resolved.
int text_view_margin(const TextView& view);
int text_view_line_height(const Style& style);  // font height + 4, or 16 without a font
std::vector<VisualLine> text_view_layout(const TextView& view);
std::vector<VisualLine> text_view_layout(const TextView& view, const Style& style);
int text_view_visible_lines(const TextView& view);
int text_view_visible_lines(const TextView& view, const Style& style);
int text_view_line_origin(const TextView& view, const VisualLine& line);
int text_view_line_origin(const TextView& view, const Style& style, const VisualLine& line);
int text_view_cursor_line(const TextView& view, const std::vector<VisualLine>& lines);
void text_view_scroll_to_cursor(TextView& view);
void text_view_scroll_to_cursor(TextView& view, const Style& style);
// Moves the first visible line by `lines` (up when negative), clamped as Page Up and Page Down
// clamp: not above the first line, and the last page stays full.
void text_view_scroll(TextView& view, const Style& style, int lines);

// Settings without side effects; they take effect at the next key, press or draw.
inline void text_view_set_editable(TextView& view, bool on) { view.editable = on; }
inline void text_view_set_wrap(TextView& view, bool on) { view.wrap = on; }
inline void text_view_set_cursor_visible(TextView& view, bool on) { view.cursor_visible = on; }
inline void text_view_set_max_length(TextView& view, int max_length) { view.max_length = max_length; }
// 0 left, 1 centred, other values right-aligned.
inline void text_view_set_alignment(TextView& view, int alignment) { view.alignment = alignment; }
inline void text_view_set_accepts_tab(TextView& view, bool on) { view.accepts_tab = on; }
inline void text_view_set_accepts_return(TextView& view, bool on) { view.accepts_return = on; }
inline void text_view_set_margin(TextView& view, int margin) { view.margin = margin; }
