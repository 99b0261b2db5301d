/*
 * Works out what a key, a press, a wheel notch or a draw must give for a TextView. Its base is
 * layout, which turns the text into lines; line_of, line_origin and visible_lines then place the
 * cursor, the presses and the drawn rows on them. Events change text, cursor, first_line, focus
 * and caret_on in the record and return whether they were taken. For a key, key checks focus and
 * clamps the cursor, then tries move_key and after it edit_key. Code that measures takes a Style
 * the caller has resolved, which must match the view's current style.
 */
#pragma once
// The text view exactly as its behaviour is written down, on the same record: the whole layout
// computed from the text at every call, every width measured through text_width, linear
// searches everywhere. Slow and plain on purpose; the view's line index is checked against it.
// Nothing here reads the record's line index or calls a text_view_* layout function.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/settings.h"
#include "toolkit/shapes.h"
#include "widgets/text_view.h"

namespace reference {

inline int margin(const TextView& view) {
    // Rounded mode sets a lower bound and does not replace the margin: with an inset of 14, a
    // margin of 6 becomes 14 while one of 20 stays 20.
    return rounded_enabled() ? std::max<int>(view.margin, content_inset(0)) : view.margin;
}

inline int line_height(const Style& style) {
    // With a font of ascent 10 and descent 3 a line is 10 + 3 + 4 = 17 px high.
    return style.font == nullptr ? 16 : style.font->ascent + style.font->descent + 4;
}

inline int width(const Style& style, const std::string& text, int start, int length) {
    // Offsets and lengths count bytes. Nothing is checked here, so start + length must not pass
    // the end of the text.
    return text_width(style.font, text.data() + start, static_cast<std::size_t>(length));
}

inline int visible_lines(const TextView& view, const Style& style) {
    const int inner = widget_height(view.base) - 2 * margin(view);
    // A height of 60 with margin 6 gives 48 / 16 = 3 lines. The lower bound of 1 covers boxes
    // smaller than a line, even with a negative inner height, so paging still moves.
    return std::max(inner / line_height(style), 1);
}

// Step 4b: the first i whose prefix is too wide ends the search; the line ends after the last
// fitting space, else after the longest fitting prefix, and never holds less than one byte.
inline int break_length(const Style& style, const std::string& text, int s, int e, int room) {
    int fitting = 0, after_space = 0;
    for (int i = 1; i <= e - s; ++i) {
        if (width(style, text, s, i) > room) break;
        fitting = i;
        // i is a length, so the last byte of the prefix is at s + i - 1. With room for 10 bytes,
        // "hello world foo" fits up to "hello worl" and the last space seen makes it 6; the space
        // itself stays on the upper line.
        if (text[static_cast<std::size_t>(s + i - 1)] == ' ') after_space = i;
    }
    if (after_space > 0) return after_space;
    return std::max(fitting, 1);
}

inline std::vector<VisualLine> layout(const TextView& view, const Style& style) {
    const std::string& text = view.base.text;
    const int room = widget_width(view.base) - 2 * margin(view) - 4;
    // With margin 6, a box 27 px wide leaves 11 px and wraps, while one of 26 leaves 10 and shows
    // each paragraph as a single line.
    const bool wrapping = view.wrap && room > 10;
    const int length = static_cast<int>(text.size());
    std::vector<VisualLine> lines;
    int p = 0;
    // Each pass handles one paragraph and adds at least one line, so the result is never empty;
    // press and line_of count on that. For "abc\n" the second pass starts at p = 4, the end of the
    // text, and adds the empty line (4, 0).
    for (;;) {
        const std::size_t feed = text.find('\n', static_cast<std::size_t>(p));
        const int e = feed == std::string::npos ? length : static_cast<int>(feed);
        int s = p;
        for (;;) {
            if (!wrapping || width(style, text, s, e - s) <= room) {
                lines.push_back({s, e - s});
                break;
            }
            const int taken = break_length(style, text, s, e, room);
            lines.push_back({s, taken});
            s += taken;
            // Reached when the final byte alone is wider than the room and was taken anyway. Going
            // round again would add an empty line after it.
            if (s >= e) break;
        }
        if (e >= length) break;
        p = e + 1;
    }
    return lines;
}

inline int line_of(const std::vector<VisualLine>& lines, int64_t position) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].start <= position && position <= lines[i].start + lines[i].length)
            return static_cast<int>(i);
    }
    return static_cast<int>(lines.size()) - 1;
}

inline int line_origin(const TextView& view, const Style& style, const VisualLine& line) {
    const int m = margin(view);
    const int left = view.base.x0 + m;
    if (view.alignment == 0) return left;
    // The 4 px that the layout holds back are not taken off here. Two bytes of 8 px in a 96 px box
    // leave 96 - 12 - 16 = 68 px, so centring adds 34 and right alignment 68.
    const int free_space = widget_width(view.base) - 2 * m - width(style, view.base.text, line.start, line.length);
    if (free_space <= 0) return left;
    return left + (view.alignment == 1 ? free_space / 2 : free_space);
}

inline void scroll_to_cursor(TextView& view, const Style& style) {
    // The lines are laid out from the text as it is now, so this must run after the text and the
    // cursor have changed.
    const int c = line_of(layout(view, style), view.cursor);
    const int v = visible_lines(view, style);
    if (c < view.first_line) view.first_line = c;
    if (c >= static_cast<int64_t>(view.first_line) + v) view.first_line = c - v + 1;
}

inline void set_text(TextView& view, const std::string& text) {
    view.base.text = text;
    if (view.max_length > 0 && text.size() > static_cast<std::size_t>(view.max_length))
        view.base.text.resize(static_cast<std::size_t>(view.max_length));
    view.cursor = 0;
    view.first_line = 0;
}

inline bool press(TextView& view, const Style& style, int x, int y, int number) {
    Widget& w = view.base;
    if (!w.visible || !widget_contains(w, x, y) || !w.sensitive || number != 1) return false;
    w.has_focus = 1;
    view.caret_on = 1;
    const std::vector<VisualLine> lines = layout(view, style);
    // The division rounds toward zero, so a press in the top margin still lands on the first
    // visible row: y = 2 with margin 6 gives -4 / 16 = 0.
    const int64_t row = (static_cast<int64_t>(y) - w.y0 - margin(view)) / line_height(style) + view.first_line;
    const VisualLine line =
        lines[static_cast<std::size_t>(std::clamp<int64_t>(row, 0, static_cast<int64_t>(lines.size()) - 1))];
    const int origin = line_origin(view, style, line);
    int best = 0;
    // Looks for the byte boundary nearest to x. The strict comparison keeps the left one on a tie:
    // with the origin at 6 and 8 px bytes, x = 10 is 4 px from both 0 and 1 and gives 0, while x =
    // 11 gives 1.
    for (int i = 1; i <= line.length; ++i) {
        if (std::llabs(int64_t{width(style, w.text, line.start, i)} + origin - x) <
            std::llabs(int64_t{width(style, w.text, line.start, best)} + origin - x))
            best = i;
    }
    view.cursor = line.start + best;
    return true;
}

// The wheel (buttons 4 up and 5 down) over the view moves the first line by three, clamped as
// Page Up and Page Down clamp; the cursor and the focus stay.
inline bool wheel(TextView& view, const Style& style, int x, int y, int number) {
    const Widget& w = view.base;
    if (!w.visible || !widget_contains(w, x, y) || !w.sensitive || (number != 4 && number != 5)) return false;
    if (number == 4) {
        view.first_line = std::max(0, view.first_line - 3);
        return true;
    }
    const int count = static_cast<int>(layout(view, style).size());
    view.first_line = std::min(view.first_line + 3, std::max(0, count - visible_lines(view, style)));
    return true;
}

// Steps 2 to 5: cursor and paging keys; false for any other key.
inline bool move_key(TextView& view, const Style& style, unsigned long keysym) {
    const std::string& text = view.base.text;
    const int length = static_cast<int>(text.size());
    const int v = visible_lines(view, style);
    const auto before = [&](int pos) {  // index of the last line feed before pos, or -1
        // rfind also matches at the position it is given, so pos - 1 keeps a line feed under the
        // cursor out. At pos 0 the subtraction would turn into a huge unsigned index.
        const std::size_t feed = pos <= 0 ? std::string::npos : text.rfind('\n', static_cast<std::size_t>(pos - 1));
        return feed == std::string::npos ? -1 : static_cast<int>(feed);
    };
    const auto end_from = [&](int pos) {
        const std::size_t feed = text.find('\n', static_cast<std::size_t>(pos));
        return feed == std::string::npos ? length : static_cast<int>(feed);
    };
    switch (keysym) {
    case keys::left: if (view.cursor > 0) --view.cursor; break;
    case keys::right: if (view.cursor < length) ++view.cursor; break;
    case keys::home: view.cursor = before(view.cursor) + 1; break;
    case keys::end: view.cursor = end_from(view.cursor); break;
    case keys::up:
    case keys::down: {
        // Up and Down go by paragraphs, not wrapped lines. In "hello world\nab\nxyz" the cursor 8
        // is in paragraph 0 at column 8; Down finds the next start at 12 and takes min(20, 14) =
        // 14.
        const int64_t index = std::count(text.begin(), text.begin() + view.cursor, '\n');
        const int column = view.cursor - (before(view.cursor) + 1);
        const int64_t target = keysym == keys::down ? index + 1 : index - 1;
        // With no paragraph to go to, the key still counts as taken, but the return skips the
        // scrolling below, so first_line stays as it is.
        if (target < 0) return true;
        int start = 0;
        for (int64_t i = 0; i < target; ++i) {
            const std::size_t feed = text.find('\n', static_cast<std::size_t>(start));
            if (feed == std::string::npos) return true;
            start = static_cast<int>(feed) + 1;
        }
        view.cursor = std::min(start + column, end_from(start));
        break;
    }
    // The paging keys return before scroll_to_cursor, which would pull the view straight back to
    // the unmoved cursor.
    case keys::page_up: view.first_line = std::max(0, view.first_line - v); return true;
    case keys::page_down: {
        const int count = static_cast<int>(layout(view, style).size());
        view.first_line = std::min(view.first_line + v, std::max(0, count - v));
        return true;
    }
    default: return false;
    }
    scroll_to_cursor(view, style);
    return true;
}

inline bool full(const TextView& view) {
    return view.max_length > 0 && static_cast<int>(view.base.text.size()) >= view.max_length;
}

inline void insert(TextView& view, char byte) {
    view.base.text.insert(static_cast<std::size_t>(view.cursor), 1, byte);
    ++view.cursor;
}

// Steps 6 to 11; `changed` counts the on_changed calls.
inline bool edit_key(TextView& view, const Style& style, unsigned long keysym, const char* chars, int& changed) {
    std::string& text = view.base.text;
    // Common end of a key that edits: scrolling comes after the change, and each key counts one
    // change however many bytes it brought.
    const auto done = [&](bool scroll) {
        if (scroll) scroll_to_cursor(view, style);
        ++changed;
        return true;
    };
    if (!view.editable) return false;
    if (is_return_key(keysym) || keysym == keys::tab) {
        const bool tab = keysym == keys::tab;
        // A switched-off key is passed on as not taken, while the same key on a full text is taken
        // and does nothing. The switch is asked first, so it decides even when the text is full.
        if (!(tab ? view.accepts_tab : view.accepts_return)) return false;
        if (full(view)) return true;
        insert(view, tab ? '\t' : '\n');
        return done(true);
    }
    if (keysym == keys::backspace) {
        if (view.cursor <= 0) return true;
        text.erase(static_cast<std::size_t>(--view.cursor), 1);
        return done(true);
    }
    if (keysym == keys::delete_key) {
        if (view.cursor >= static_cast<int>(text.size())) return true;
        text.erase(static_cast<std::size_t>(view.cursor), 1);
        return done(false);
    }
    // The first byte alone decides whether the key is text. Bytes above 0x7F are refused whether
    // char is signed (below 32) or unsigned (above 126), and an empty string fails as a zero byte.
    if (chars == nullptr || chars[0] < 32 || chars[0] > 126) return false;
    for (const char* p = chars; *p != '\0'; ++p) {
        if (*p < 32 || *p > 126) continue;
        if (full(view)) break;
        insert(view, *p);
    }
    return done(true);
}

inline bool key(TextView& view, const Style& style, unsigned long keysym, const char* chars, int& changed) {
    if (!view.base.has_focus || !view.base.sensitive) return false;
    view.caret_on = 1;
    // The code below indexes the text with the cursor, so a position left outside it is brought
    // back before anything else uses it.
    view.cursor = std::clamp(view.cursor, 0, static_cast<int>(view.base.text.size()));
    if (move_key(view, style, keysym)) return true;
    return edit_key(view, style, keysym, chars, changed);
}

// Steps 4 to 6 of the draw: where each visible line's bytes and the caret go.
inline TextViewScreen screen(const TextView& view, const Style& style) {
    const Widget& w = view.base;
    TextViewScreen out;
    const std::vector<VisualLine> lines = layout(view, style);
    const int v = visible_lines(view, style);
    const int lh = line_height(style);
    const int ascent = style.font == nullptr ? 11 : style.font->ascent;
    const int top = w.y0 + margin(view);
    for (int i = 0; i < v; ++i) {
        const int64_t l = static_cast<int64_t>(view.first_line) + i;
        // A negative first_line leaves its leading rows blank and the later ones keep their
        // places, because the baseline is worked out from i.
        if (l < 0) continue;
        if (l >= static_cast<int64_t>(lines.size())) break;
        const VisualLine& line = lines[static_cast<std::size_t>(l)];
        out.rows.push_back({line_origin(view, style, line), top + i * lh + ascent, line});
    }
    if (!(view.cursor_visible && w.has_focus && w.sensitive && view.caret_on)) return out;
    const int cursor = std::clamp(view.cursor, 0, static_cast<int>(w.text.size()));
    const int c = line_of(lines, cursor);
    const int64_t d = static_cast<int64_t>(c) - view.first_line;
    // After paging, the cursor's line can lie outside the visible rows; the rows are then returned
    // without a caret.
    if (d < 0 || d >= v) return out;
    const VisualLine& line = lines[static_cast<std::size_t>(c)];
    out.caret = true;
    out.caret_x = line_origin(view, style, line) + width(style, w.text, line.start, cursor - line.start);
    // With the box at y 0, margin 6 and 16 px lines, the caret on the first row runs from 7 to 19.
    out.caret_top = top + static_cast<int>(d) * lh + 1;
    out.caret_bottom = top + static_cast<int>(d) * lh + lh - 3;
    return out;
}

}  // namespace reference
