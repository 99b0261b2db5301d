#include "widgets/text_view.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/settings.h"
#include "toolkit/shapes.h"

namespace {
constexpr const char* demonstration_text =
    "The quick brown fox jumps over the lazy dog.\nPack my box with five dozen liquor jugs.\n\n"
    "Type here: lines wrap at the window edge,\nthe arrow keys walk the cursor, and the\n"
    "view scrolls to keep the cursor in sight.";
}

// ---- construction and setters

TextView* text_view_new(Display* display, int screen, Window window, GC gc, DrawContext* context,
                        int x, int y, int width, int height) {
    auto* view = new TextView;
    widget_init(view->base, display, screen, window, gc, context, x, y, x + width, y + height,
                "GtkTextView");
    view->base.text = demonstration_text;
    view->background_color = theme_color_or(palette_background, {255, 255, 255});
    view->insensitive_background_color = theme_color_or(palette_surface, {235, 235, 235});
    view->focus_color = theme_color_or(palette_accent, {60, 120, 200});
    view->insensitive_text_color = theme_color_or(palette_muted, {140, 140, 140});
    view->caret_color = theme_color_or(palette_text, {20, 20, 20});
    return view;
}

void text_view_set_text(TextView& view, const std::string& text) {
    view.base.text = text;
    if (view.max_length > 0 && view.base.text.size() > static_cast<std::size_t>(view.max_length))
        view.base.text.resize(static_cast<std::size_t>(view.max_length));
    view.cursor = 0;
    view.first_line = 0;
}

// ---- metrics and layout

int text_view_margin(const TextView& view) {
    return rounded_enabled() ? std::max<int>(view.margin, content_inset(0)) : view.margin;
}

int text_view_line_height(const Style& style) {
    return style.font == nullptr ? 16 : font_height(style) + 4;
}

static int text_view_length(const TextView& view) {
    return static_cast<int>(view.base.text.size());
}

// Length of the first visual line of bytes [s, e) when they do not fit in `room` pixels: up to
// the last space of the longest fitting prefix, else the longest fitting prefix (at least one
// byte). The prefixes grow one byte at a time, so their widths are running sums.
static int wrap_break(const std::string& text, ByteWidths& widths, int s, int e, int room) {
    int64_t prefix = 0;
    int fitting = 0;
    int after_space = 0;
    for (int i = 1; i <= e - s; ++i) {
        const char byte = text[static_cast<std::size_t>(s + i - 1)];
        prefix += widths.of(byte);
        if (prefix > room) break;
        fitting = i;
        if (byte == ' ') after_space = i;
    }
    if (after_space > 0) return after_space;
    return std::max(fitting, 1);
}

// The width of what is left of the paragraph is its whole width minus the lines already taken.
static void wrap_paragraph(const std::string& text, ByteWidths& widths, int p, int e, int room,
                           std::vector<VisualLine>& lines) {
    const int64_t paragraph = widths.of(text, static_cast<std::size_t>(p),
                                        static_cast<std::size_t>(e - p));
    int64_t taken = 0;
    int s = p;
    for (;;) {
        if (paragraph - taken <= room) {
            lines.push_back({s, e - s});
            return;
        }
        const int length = wrap_break(text, widths, s, e, room);
        lines.push_back({s, length});
        taken += widths.of(text, static_cast<std::size_t>(s), static_cast<std::size_t>(length));
        s += length;
        if (s >= e) return;
    }
}

std::vector<VisualLine> text_view_layout(const TextView& view, const Style& style) {
    const std::string& text = view.base.text;
    const int room = widget_width(view.base) - 2 * text_view_margin(view) - 4;
    const bool wrapping = view.wrap && room > 10;
    const int length = text_view_length(view);
    ByteWidths widths(style);
    std::vector<VisualLine> lines;
    int p = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', static_cast<std::size_t>(p));
        const int e = feed == std::string::npos ? length : static_cast<int>(feed);
        if (wrapping) wrap_paragraph(text, widths, p, e, room, lines);
        else lines.push_back({p, e - p});
        if (e >= length) break;
        p = e + 1;
    }
    return lines;
}

int text_view_visible_lines(const TextView& view, const Style& style) {
    const int inner = widget_height(view.base) - 2 * text_view_margin(view);
    return std::max(inner / text_view_line_height(style), 1);
}

int text_view_line_origin(const TextView& view, const Style& style, const VisualLine& line) {
    const int m = text_view_margin(view);
    const int left = view.base.x0 + m;
    if (view.alignment == 0) return left;
    const int free_space =
        widget_width(view.base) - 2 * m -
        measure_bytes(style, view.base.text, static_cast<std::size_t>(line.start),
                      static_cast<std::size_t>(line.length));
    if (free_space <= 0) return left;
    return left + (view.alignment == 1 ? free_space / 2 : free_space);
}

// The first line holding the position (a wrap point belongs to the upper line), else the last.
static int line_of(const std::vector<VisualLine>& lines, int position) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].start <= position && position <= lines[i].start + lines[i].length)
            return static_cast<int>(i);
    }
    return static_cast<int>(lines.size()) - 1;
}

int text_view_cursor_line(const TextView& view, const std::vector<VisualLine>& lines) {
    return line_of(lines, view.cursor);
}

void text_view_scroll_to_cursor(TextView& view, const Style& style) {
    const int c = text_view_cursor_line(view, text_view_layout(view, style));
    const int v = text_view_visible_lines(view, style);
    if (c < view.first_line) view.first_line = c;
    if (c >= static_cast<int64_t>(view.first_line) + v) view.first_line = c - v + 1;
}

void text_view_scroll(TextView& view, const Style& style, int lines) {
    const int64_t moved = static_cast<int64_t>(view.first_line) + lines;
    if (lines < 0) {
        view.first_line = static_cast<int32_t>(std::max<int64_t>(0, moved));
        return;
    }
    const int v = text_view_visible_lines(view, style);
    const int count = static_cast<int>(text_view_layout(view, style).size());
    view.first_line = static_cast<int32_t>(std::min<int64_t>(moved, std::max(0, count - v)));
}

std::vector<VisualLine> text_view_layout(const TextView& view) {
    return text_view_layout(view, widget_style(view.base));
}
int text_view_visible_lines(const TextView& view) {
    return text_view_visible_lines(view, widget_style(view.base));
}
int text_view_line_origin(const TextView& view, const VisualLine& line) {
    return text_view_line_origin(view, widget_style(view.base), line);
}
void text_view_scroll_to_cursor(TextView& view) {
    text_view_scroll_to_cursor(view, widget_style(view.base));
}

// ---- pointer

bool text_view_press(TextView& view, int x, int y, int number) {
    Widget& w = view.base;
    if (!w.visible || !widget_contains(w, x, y)) return false;
    if (!w.sensitive || number != 1) return false;
    w.has_focus = 1;
    view.caret_on = 1;
    const Style style = widget_style(w);
    const std::vector<VisualLine> lines = text_view_layout(view, style);
    const int m = text_view_margin(view);
    const int64_t row = (static_cast<int64_t>(y) - w.y0 - m) / text_view_line_height(style) +
                        view.first_line;
    const auto last = static_cast<int64_t>(lines.size()) - 1;
    const VisualLine line = lines[static_cast<std::size_t>(std::clamp<int64_t>(row, 0, last))];
    const int origin = text_view_line_origin(view, style, line);
    ByteWidths widths(style);
    int64_t width = 0;
    int best = 0;
    int64_t best_distance = std::llabs(static_cast<int64_t>(origin) - x);
    for (int i = 1; i <= line.length; ++i) {
        width += widths.of(w.text[static_cast<std::size_t>(line.start + i - 1)]);
        const int64_t distance = std::llabs(width + origin - x);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    view.cursor = line.start + best;
    return true;
}

constexpr int wheel_up = 4;
constexpr int wheel_down = 5;
constexpr int wheel_step = 3;  // visual lines per notch

bool text_view_wheel(TextView& view, int x, int y, int number) {
    const Widget& w = view.base;
    if (!w.visible || !widget_contains(w, x, y)) return false;
    if (!w.sensitive || (number != wheel_up && number != wheel_down)) return false;
    text_view_scroll(view, widget_style(w), number == wheel_up ? -wheel_step : wheel_step);
    return true;
}

// ---- keys

// Start of the paragraph holding `pos`: just after the previous line feed, or 0.
static int paragraph_start(const std::string& text, int pos) {
    if (pos <= 0) return 0;
    const std::size_t feed = text.rfind('\n', static_cast<std::size_t>(pos - 1));
    return feed == std::string::npos ? 0 : static_cast<int>(feed) + 1;
}

// End of the paragraph holding `pos`: its closing line feed, or the end of the text.
static int paragraph_end(const std::string& text, int pos) {
    const std::size_t feed = text.find('\n', static_cast<std::size_t>(pos));
    return feed == std::string::npos ? static_cast<int>(text.size()) : static_cast<int>(feed);
}

// Start of paragraph `index` (0-based), or -1 when the text has fewer paragraphs.
static int nth_paragraph_start(const std::string& text, int64_t index) {
    std::size_t start = 0;
    for (int64_t i = 0; i < index; ++i) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string::npos) return -1;
        start = feed + 1;
    }
    return static_cast<int>(start);
}

// Up and Down move to the neighbouring paragraph and keep the byte column; false when there
// is no such paragraph (nothing moves).
static bool text_view_move_paragraph(TextView& view, bool down) {
    const std::string& text = view.base.text;
    const auto before = text.begin() + view.cursor;
    const int64_t index = std::count(text.begin(), before, '\n');
    if (!down && index == 0) return false;
    const int column = view.cursor - paragraph_start(text, view.cursor);
    const int start = nth_paragraph_start(text, down ? index + 1 : index - 1);
    if (start < 0) return false;
    view.cursor = std::min(start + column, paragraph_end(text, start));
    return true;
}

// Cursor and paging keys; false for any other key.
static bool text_view_move_key(TextView& view, const Style& style, unsigned long keysym) {
    const std::string& text = view.base.text;
    const int length = text_view_length(view);
    switch (keysym) {
    case keys::left:
        if (view.cursor > 0) --view.cursor;
        break;
    case keys::right:
        if (view.cursor < length) ++view.cursor;
        break;
    case keys::home:
        view.cursor = paragraph_start(text, view.cursor);
        break;
    case keys::end:
        view.cursor = paragraph_end(text, view.cursor);
        break;
    case keys::up:
    case keys::down:
        if (!text_view_move_paragraph(view, keysym == keys::down)) return true;
        break;
    case keys::page_up:
        view.first_line = std::max(0, view.first_line - text_view_visible_lines(view, style));
        return true;
    case keys::page_down: {
        const int v = text_view_visible_lines(view, style);
        const int count = static_cast<int>(text_view_layout(view, style).size());
        view.first_line = std::min<int64_t>(static_cast<int64_t>(view.first_line) + v,
                                            std::max(0, count - v));
        return true;
    }
    default:
        return false;
    }
    text_view_scroll_to_cursor(view, style);
    return true;
}

static bool text_view_full(const TextView& view) {
    return view.max_length > 0 && text_view_length(view) >= view.max_length;
}

static void text_view_insert(TextView& view, char byte) {
    view.base.text.insert(static_cast<std::size_t>(view.cursor), 1, byte);
    ++view.cursor;
}

enum class EditOutcome { not_taken, unchanged, inserted, deleted_back, deleted_forward };

static EditOutcome text_view_edit_key(TextView& view, unsigned long keysym, const char* chars) {
    std::string& text = view.base.text;
    if (is_return_key(keysym) || keysym == keys::tab) {
        const bool is_tab = keysym == keys::tab;
        if (!(is_tab ? view.accepts_tab : view.accepts_return)) return EditOutcome::not_taken;
        if (text_view_full(view)) return EditOutcome::unchanged;
        text_view_insert(view, is_tab ? '\t' : '\n');
        return EditOutcome::inserted;
    }
    if (keysym == keys::backspace) {
        if (view.cursor <= 0) return EditOutcome::unchanged;
        text.erase(static_cast<std::size_t>(--view.cursor), 1);
        return EditOutcome::deleted_back;
    }
    if (keysym == keys::delete_key) {
        if (view.cursor >= text_view_length(view)) return EditOutcome::unchanged;
        text.erase(static_cast<std::size_t>(view.cursor), 1);
        return EditOutcome::deleted_forward;
    }
    if (chars == nullptr || chars[0] < 32 || chars[0] > 126) return EditOutcome::not_taken;
    for (const char* p = chars; *p != '\0'; ++p) {
        if (*p < 32 || *p > 126) continue;
        if (text_view_full(view)) break;
        text_view_insert(view, *p);
    }
    return EditOutcome::inserted;
}

bool text_view_key(TextView& view, unsigned long keysym, const char* chars) {
    if (!view.base.has_focus || !view.base.sensitive) return false;
    view.caret_on = 1;
    view.cursor = std::clamp(view.cursor, 0, text_view_length(view));
    const Style style = widget_style(view.base);
    if (text_view_move_key(view, style, keysym)) return true;
    if (!view.editable) return false;
    const EditOutcome edit = text_view_edit_key(view, keysym, chars);
    if (edit == EditOutcome::not_taken) return false;
    if (edit == EditOutcome::unchanged) return true;
    // Deleting forward leaves the cursor where it is, so the view does not follow it.
    if (edit != EditOutcome::deleted_forward) text_view_scroll_to_cursor(view, style);
    notify(view.on_changed);
    return true;
}

// ---- drawing

static void text_view_draw_caret(const TextView& view, const Style& style,
                                 const std::vector<VisualLine>& lines, int cursor, int v) {
    const Widget& w = view.base;
    const int c = line_of(lines, cursor);
    const int64_t d = static_cast<int64_t>(c) - view.first_line;
    if (d < 0 || d >= v) return;
    const VisualLine& line = lines[static_cast<std::size_t>(c)];
    const int lh = text_view_line_height(style);
    const int x = text_view_line_origin(view, style, line) +
                  measure_bytes(style, w.text, static_cast<std::size_t>(line.start),
                                static_cast<std::size_t>(std::max(cursor - line.start, 0)));
    const int top = w.y0 + text_view_margin(view) + static_cast<int>(d) * lh;
    set_foreground(w, view.caret_color);
    XDrawLine(w.display, w.window, w.gc, x, top + 1, x, top + lh - 3);
}

void text_view_draw(const TextView& view) {
    const Widget& w = view.base;
    if (!w.visible) return;
    const Style style = widget_style(w);
    const Rgb32 fill = w.sensitive ? view.background_color : view.insensitive_background_color;
    draw_field_frame(w, style, fill, view.focus_color);
    const std::vector<VisualLine> lines = text_view_layout(view, style);
    const int v = text_view_visible_lines(view, style);
    Style text_style = style;
    if (!w.sensitive) style_set_fg(text_style, w.display, w.screen, view.insensitive_text_color);
    const int lh = text_view_line_height(style);
    const int ascent = style.font == nullptr ? 11 : style.font->ascent;
    const int top = w.y0 + text_view_margin(view);
    for (int i = 0; i < v; ++i) {
        const int64_t index = static_cast<int64_t>(view.first_line) + i;
        if (index < 0) continue;
        if (index >= static_cast<int64_t>(lines.size())) break;
        const VisualLine& line = lines[static_cast<std::size_t>(index)];
        if (style.font == nullptr || line.length == 0) continue;
        draw_bytes(w, text_style, text_view_line_origin(view, style, line), top + i * lh + ascent,
                   w.text.data() + line.start, static_cast<std::size_t>(line.length));
    }
    if (view.cursor_visible && w.has_focus && w.sensitive && view.caret_on)
        text_view_draw_caret(view, style, lines, std::clamp(view.cursor, 0, text_view_length(view)), v);
    XFlush(w.display);
}
