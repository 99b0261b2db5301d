#pragma once
#include <climits>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/line_index.h"
#include "widgets/widget.h"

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
    // Paragraphs and wrapped lines of `text`, kept with it: set_text and the editing keys keep
    // it current, and every query checks its key (text size, room, wrap, font) first. A draw
    // may fill it, hence mutable.
    mutable LineIndex lines;
};

TextView* text_view_new(Display* display, int screen, Window window, GC gc, DrawContext* context,
                        int x, int y, int width, int height);
// Takes the text by value, so a caller that hands over its own text moves it in uncopied.
void text_view_set_text(TextView& view, std::string text);
bool text_view_press(TextView& view, int x, int y, int number);
bool text_view_key(TextView& view, unsigned long keysym, const char* chars);
// The mouse wheel over the view (buttons 4 up and 5 down) scrolls it by three visual lines; it
// neither moves the cursor nor takes the focus. Every other button: false.
bool text_view_wheel(TextView& view, int x, int y, int number);
void text_view_draw(const TextView& view);

// ---- the text a view can hold
// Every position must fit the signed 32-bit cursor: a longer text is cut, and a last line says
// how many bytes were left out.
inline constexpr std::size_t text_view_longest = INT32_MAX;
struct TextCut {
    std::size_t kept = 0;  // bytes kept from the start
    std::string note;      // appended after them; empty when nothing is cut
};
TextCut text_view_cut(std::string_view text, std::size_t longest = text_view_longest);

// ---- layout
// The forms without a Style resolve the view's Style themselves; the others take one already
// resolved. Lines come from the view's line index, so each answer costs a binary search.
int text_view_margin(const TextView& view);
int text_view_line_height(const Style& style);  // font height + 4, or 16 without a font
int text_view_visible_lines(const TextView& view);
int text_view_visible_lines(const TextView& view, const Style& style);
int64_t text_view_line_count(const TextView& view);
int64_t text_view_line_count(const TextView& view, const Style& style);
// Visual line `line`, clamped to the lines there are.
VisualLine text_view_line(const TextView& view, const Style& style, int64_t line);
// The first visual line holding `position` (a wrap point belongs to the upper line); the last
// line for a position outside the text.
int text_view_line_of(const TextView& view, int64_t position);
int text_view_line_of(const TextView& view, const Style& style, int64_t position);
// The largest first_line that still shows a full page: max(0, lines - visible lines).
int text_view_max_first_line(const TextView& view, const Style& style);
int text_view_clamp_first_line(const TextView& view, const Style& style, int64_t first_line);
int text_view_line_origin(const TextView& view, const VisualLine& line);
int text_view_line_origin(const TextView& view, const Style& style, const VisualLine& line);
void text_view_scroll_to_cursor(TextView& view);
void text_view_scroll_to_cursor(TextView& view, const Style& style);
// Moves the first visible line by `lines` (up when negative), clamped as Page Up and Page Down
// clamp: not above the first line, and the last page stays full.
void text_view_scroll(TextView& view, const Style& style, int lines);

// The whole layout as one list, for checks over every line.
std::vector<VisualLine> text_view_layout(const TextView& view);
std::vector<VisualLine> text_view_layout(const TextView& view, const Style& style);
int text_view_cursor_line(const TextView& view, const std::vector<VisualLine>& lines);

// ---- what a draw puts on screen
struct TextViewRow {
    int x = 0;
    int baseline = 0;
    VisualLine line;
};
struct TextViewScreen {
    std::vector<TextViewRow> rows;  // the visible lines, top down (empty ones included)
    bool caret = false;
    int caret_x = 0, caret_top = 0, caret_bottom = 0;  // a vertical line, both ends included
};
TextViewScreen text_view_screen(const TextView& view, const Style& style);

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
