/*
 * Runs a multi-line text field: it holds the text, wraps it through a LineIndex, answers presses,
 * wheel notches and keys, and paints the visible lines. The cursor is a byte offset into the text
 * and first_line a visual line, so the two move independently until text_view_scroll_to_cursor
 * brings them together. Layout queries pass through text_view_lines, which first makes the index
 * current for the present width and font. Key edits change the text and the index as a pair. The
 * event handlers return whether they took the event and do not paint; text_view_draw works out a
 * TextViewScreen and then draws it.
 */
#include "widgets/text_view.h"

#include <algorithm>
#include <cstdio>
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
    // The index is still empty at this point, so the first layout query records the paragraphs of
    // this text.
    view->base.text = demonstration_text;
    view->background_color = theme_color_or(palette_background, {255, 255, 255});
    view->insensitive_background_color = theme_color_or(palette_surface, {235, 235, 235});
    view->focus_color = theme_color_or(palette_accent, {60, 120, 200});
    view->insensitive_text_color = theme_color_or(palette_muted, {140, 140, 140});
    view->caret_color = theme_color_or(palette_text, {20, 20, 20});
    return view;
}

// Applies max_length first and the view's own size limit second, then puts cursor and view back to
// the start. on_changed is not called.
void text_view_set_text(TextView& view, std::string text) {
    if (view.max_length > 0 && text.size() > static_cast<std::size_t>(view.max_length))
        text.resize(static_cast<std::size_t>(view.max_length));
    const TextCut cut = text_view_cut(text);
    text.resize(cut.kept);
    text += cut.note;
    view.base.text = std::move(text);
    // Needed explicitly: line_index_prepare compares sizes, so a new text of the same length would
    // keep the old paragraphs.
    line_index_reset(view.lines, view.base.text);
    view.cursor = 0;
    view.first_line = 0;
}

// Cut after the last line feed within the last stretch that fits, so no line is shown in part;
// a text without one there is cut inside its line and the note starts a line of its own.
TextCut text_view_cut(std::string_view text, std::size_t longest) {
    if (text.size() <= longest) return {text.size(), ""};
    constexpr std::size_t note_room = 64;
    constexpr std::size_t feed_search = std::size_t{1} << 20;
    // Room for the note is set aside, so that with a longest above 64 the kept bytes and the note
    // together stay within it.
    const std::size_t limit = longest > note_room ? longest - note_room : 0;
    // Looking back at most 1 MiB bounds the search in a text with very long lines.
    const std::size_t from = limit > feed_search ? limit - feed_search : 0;
    const std::size_t feed = text.substr(from, limit - from).rfind('\n');
    TextCut cut;
    // With longest 1000 and 2000 bytes the limit is 936. A last feed at 900 keeps 901 bytes, feed
    // included, and the note counts 1099; without a feed 936 are kept and the note opens with a
    // line feed.
    cut.kept = feed == std::string_view::npos ? limit : from + feed + 1;
    const bool mid_line = cut.kept > 0 && text[cut.kept - 1] != '\n';
    char note[note_room];
    std::snprintf(note, sizeof note, "%s[%zu more bytes not shown]", mid_line ? "\n" : "",
                  text.size() - cut.kept);
    cut.note = note;
    return cut;
}

// ---- metrics and layout

int text_view_margin(const TextView& view) {
    // With rounded shapes enabled the content inset is a lower bound; a larger margin of the view
    // still wins.
    return rounded_enabled() ? std::max<int>(view.margin, content_inset(0)) : view.margin;
}

int text_view_line_height(const Style& style) {
    return style.font == nullptr ? 16 : font_height(style) + 4;
}

static int text_view_length(const TextView& view) {
    return static_cast<int>(view.base.text.size());
}

// The index made current for the view's text, room, wrap switch and font.
static const LineIndex& text_view_lines(const TextView& view, const Style& style) {
    const int room = widget_width(view.base) - 2 * text_view_margin(view) - 4;
    // A room of 10 px or less turns wrapping off, so a very narrow view has one line per
    // paragraph.
    const WrapKey key{room, view.wrap && room > 10, style.font};
    // Writes to view.lines although the view is const: the index is a cache, and even a plain
    // query may rebuild it. Nothing here guards it against use from two threads at once.
    line_index_prepare(view.lines, view.base.text, key);
    return view.lines;
}

int text_view_visible_lines(const TextView& view, const Style& style) {
    const int inner = widget_height(view.base) - 2 * text_view_margin(view);
    // Counts whole lines, but at least one, so that paging still moves in a view lower than a
    // line.
    return std::max(inner / text_view_line_height(style), 1);
}

int64_t text_view_line_count(const TextView& view, const Style& style) {
    return line_index_count(text_view_lines(view, style));
}

VisualLine text_view_line(const TextView& view, const Style& style, int64_t line) {
    return line_index_line(text_view_lines(view, style), line);
}

int text_view_line_of(const TextView& view, const Style& style, int64_t position) {
    return static_cast<int>(line_index_line_of(text_view_lines(view, style), view.base.text, position));
}

int text_view_max_first_line(const TextView& view, const Style& style) {
    // The start that puts the last line at the bottom: 30 lines with 10 visible give 20, while a
    // text shorter than the view gives 0.
    const int64_t last_page = text_view_line_count(view, style) - text_view_visible_lines(view, style);
    return static_cast<int>(std::max<int64_t>(0, last_page));
}

int text_view_clamp_first_line(const TextView& view, const Style& style, int64_t first_line) {
    return static_cast<int>(std::clamp<int64_t>(first_line, 0, text_view_max_first_line(view, style)));
}

int text_view_line_origin(const TextView& view, const Style& style, const VisualLine& line) {
    const int m = text_view_margin(view);
    const int left = view.base.x0 + m;
    // Left alignment returns before the line is measured, which the other alignments cannot avoid.
    if (view.alignment == 0) return left;
    const int free_space =
        widget_width(view.base) - 2 * m -
        measure_bytes(style, view.base.text, static_cast<std::size_t>(line.start),
                      static_cast<std::size_t>(line.length));
    if (free_space <= 0) return left;
    // In a view 200 px wide with margin 6, a line of 88 px leaves 100 free: centred it moves right
    // by 50, right-aligned by 100.
    return left + (view.alignment == 1 ? free_space / 2 : free_space);
}

void text_view_scroll_to_cursor(TextView& view, const Style& style) {
    const int c = text_view_line_of(view, style, view.cursor);
    const int v = text_view_visible_lines(view, style);
    if (c < view.first_line) view.first_line = c;
    if (c >= static_cast<int64_t>(view.first_line) + v) view.first_line = c - v + 1;
}

void text_view_scroll(TextView& view, const Style& style, int lines) {
    const int64_t moved = static_cast<int64_t>(view.first_line) + lines;
    // Scrolling up is bounded by 0 alone and needs no layout; scrolling down needs the line count
    // for its limit.
    if (lines < 0) {
        view.first_line = static_cast<int32_t>(std::max<int64_t>(0, moved));
        return;
    }
    view.first_line = static_cast<int32_t>(std::min<int64_t>(moved, text_view_max_first_line(view, style)));
}

std::vector<VisualLine> text_view_layout(const TextView& view, const Style& style) {
    const LineIndex& index = text_view_lines(view, style);
    std::vector<VisualLine> lines;
    // Copies out every visual line, so the cost grows with the whole text; text_view_line fetches
    // a single one.
    for (int64_t i = 0; i < line_index_count(index); ++i) lines.push_back(line_index_line(index, i));
    return lines;
}

// The first line holding the position (a wrap point belongs to the upper line), else the last.
int text_view_cursor_line(const TextView& view, const std::vector<VisualLine>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].start <= view.cursor && view.cursor <= lines[i].start + lines[i].length)
            return static_cast<int>(i);
    }
    return static_cast<int>(lines.size()) - 1;
}

// This form and the ones after it resolve the Style at each call. Code that makes several queries
// should resolve it once and use the forms that take it.
std::vector<VisualLine> text_view_layout(const TextView& view) {
    return text_view_layout(view, widget_style(view.base));
}
int text_view_visible_lines(const TextView& view) {
    return text_view_visible_lines(view, widget_style(view.base));
}
int64_t text_view_line_count(const TextView& view) {
    return text_view_line_count(view, widget_style(view.base));
}
int text_view_line_of(const TextView& view, int64_t position) {
    return text_view_line_of(view, widget_style(view.base), position);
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
    // Focus is taken here, but a press outside the view returns earlier and does not clear it.
    w.has_focus = 1;
    view.caret_on = 1;
    const Style style = widget_style(w);
    const int m = text_view_margin(view);
    // Integer division rounds toward zero, so a press in the top margin still gives row 0: with
    // margin 6 and 16 px lines, a y 2 px below the top edge gives -4 / 16 = 0.
    const int64_t row = (static_cast<int64_t>(y) - w.y0 - m) / text_view_line_height(style) +
                        view.first_line;
    const VisualLine line = text_view_line(view, style, row);  // clamped to the first or last
    const int origin = text_view_line_origin(view, style, line);
    ByteWidths widths(style);
    int64_t width = 0;
    int best = 0;
    // Distance from x to the boundary before the first byte; the loop then tries the boundary
    // after each byte, keeping a running width.
    int64_t best_distance = std::llabs(static_cast<int64_t>(origin) - x);
    for (int i = 1; i <= line.length; ++i) {
        width += widths.of(w.text[static_cast<std::size_t>(line.start + i - 1)]);
        const int64_t distance = std::llabs(width + origin - x);
        // Strictly nearer, so a tie stays with the earlier boundary. With 8 px bytes, origin 10
        // and x 21, the boundaries at 10, 18 and 26 are 11, 3 and 5 away, which puts the cursor
        // after the first byte.
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    view.cursor = line.start + best;
    return true;
}

// X reports wheel notches as presses of buttons 4 and 5.
constexpr int wheel_up = 4;
constexpr int wheel_down = 5;
constexpr int wheel_step = 3;  // visual lines per notch

// Moves the view and leaves the cursor where it is, possibly out of sight; the view need not have
// focus.
bool text_view_wheel(TextView& view, int x, int y, int number) {
    const Widget& w = view.base;
    if (!w.visible || !widget_contains(w, x, y)) return false;
    if (!w.sensitive || (number != wheel_up && number != wheel_down)) return false;
    text_view_scroll(view, widget_style(w), number == wheel_up ? -wheel_step : wheel_step);
    return true;
}

// ---- keys

// Up and Down move to the neighbouring paragraph and keep the byte column; false when there
// is no such paragraph (nothing moves).
static bool text_view_move_paragraph(TextView& view, bool down) {
    // Reads the index without preparing it: text_view_move_key has just done so, and the cursor is
    // already clamped to the text.
    const LineIndex& index = view.lines;
    const int64_t paragraph = line_index_paragraph_of(index, view.cursor);
    const int64_t target = down ? paragraph + 1 : paragraph - 1;
    if (target < 0 || target >= line_index_paragraph_count(index)) return false;
    const int column = view.cursor - line_index_paragraph_start(index, paragraph);
    const int start = line_index_paragraph_start(index, target);
    // A shorter paragraph stops the cursor at its end: column 10 moving into 4 bytes lands at
    // column 4. The old column is not remembered, so moving back keeps 4.
    view.cursor = std::min(start + column, line_index_paragraph_end(index, target));
    return true;
}

// Cursor and paging keys; false for any other key.
static bool text_view_move_key(TextView& view, const Style& style, unsigned long keysym) {
    // Stays valid through the switch, since no case changes the text.
    const LineIndex& index = text_view_lines(view, style);
    const int length = text_view_length(view);
    switch (keysym) {
    case keys::left:
        if (view.cursor > 0) --view.cursor;
        break;
    case keys::right:
        if (view.cursor < length) ++view.cursor;
        break;
    case keys::home:
        // Home and End go to the ends of the paragraph, not of the visual line, so on a wrapped
        // paragraph they can cross several lines.
        view.cursor = line_index_paragraph_start(index, line_index_paragraph_of(index, view.cursor));
        break;
    case keys::end:
        view.cursor = line_index_paragraph_end(index, line_index_paragraph_of(index, view.cursor));
        break;
    case keys::up:
    case keys::down:
        // At the first or last paragraph the key still counts as taken, but nothing moves or
        // scrolls.
        if (!text_view_move_paragraph(view, keysym == keys::down)) return true;
        break;
    // Paging moves the view alone and returns early; the scroll after the switch would pull it
    // back to the cursor.
    case keys::page_up: {
        const int64_t up = static_cast<int64_t>(view.first_line) - text_view_visible_lines(view, style);
        view.first_line = static_cast<int>(std::max<int64_t>(0, up));
        return true;
    }
    case keys::page_down: {
        const int64_t down = static_cast<int64_t>(view.first_line) + text_view_visible_lines(view, style);
        view.first_line = static_cast<int>(std::min<int64_t>(down, text_view_max_first_line(view, style)));
        return true;
    }
    default:
        return false;
    }
    text_view_scroll_to_cursor(view, style);
    return true;
}

// At max_length, or at the longest text a view holds.
static bool text_view_full(const TextView& view) {
    // Asked before each byte goes in, so typing stops at the limit; the text may already be longer
    // if max_length was lowered later.
    const auto length = static_cast<std::size_t>(text_view_length(view));
    return (view.max_length > 0 && length >= static_cast<std::size_t>(view.max_length)) ||
           length >= text_view_longest;
}

static void text_view_insert(TextView& view, char byte) {
    // The text changes first, because line_index_inserted expects the text after the edit. It also
    // needs the position of the new byte, so the cursor advances last.
    view.base.text.insert(static_cast<std::size_t>(view.cursor), 1, byte);
    line_index_inserted(view.lines, view.base.text, view.cursor, byte);
    ++view.cursor;
}

static void text_view_erase(TextView& view, int position) {
    // Read before it is erased: the index must know whether a line feed went, since that joins two
    // paragraphs.
    const char byte = view.base.text[static_cast<std::size_t>(position)];
    view.base.text.erase(static_cast<std::size_t>(position), 1);
    line_index_erased(view.lines, view.base.text, position, byte);
}

// Tells text_view_key how to finish: not_taken hands the key back to the caller, unchanged takes
// it without scrolling or notifying, and the others go on to notify.
enum class EditOutcome { not_taken, unchanged, inserted, deleted_back, deleted_forward };

static EditOutcome text_view_edit_key(TextView& view, unsigned long keysym, const char* chars) {
    if (is_return_key(keysym) || keysym == keys::tab) {
        const bool is_tab = keysym == keys::tab;
        // A view that does not accept Tab or Return leaves the key to the caller, even when the
        // text is full.
        if (!(is_tab ? view.accepts_tab : view.accepts_return)) return EditOutcome::not_taken;
        if (text_view_full(view)) return EditOutcome::unchanged;
        text_view_insert(view, is_tab ? '\t' : '\n');
        return EditOutcome::inserted;
    }
    if (keysym == keys::backspace) {
        if (view.cursor <= 0) return EditOutcome::unchanged;
        // Stepping back first makes the cursor the position of the byte to erase and leaves it in
        // the right place afterwards.
        text_view_erase(view, --view.cursor);
        return EditOutcome::deleted_back;
    }
    if (keysym == keys::delete_key) {
        if (view.cursor >= text_view_length(view)) return EditOutcome::unchanged;
        text_view_erase(view, view.cursor);
        return EditOutcome::deleted_forward;
    }
    // The first byte decides whether the key is taken; it must be printable ASCII, 32 to 126.
    // Later bytes outside that range are skipped one by one.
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
    // The edits and paragraph lookups below use the cursor as an offset, so one left outside the
    // text is brought back first.
    view.cursor = std::clamp(view.cursor, 0, text_view_length(view));
    const Style style = widget_style(view.base);
    // Tried before the editable check, so a read-only view can still be walked and paged.
    if (text_view_move_key(view, style, keysym)) return true;
    if (!view.editable) return false;
    const EditOutcome edit = text_view_edit_key(view, keysym, chars);
    if (edit == EditOutcome::not_taken) return false;
    if (edit == EditOutcome::unchanged) return true;
    // Deleting forward leaves the cursor where it is, so the view does not follow it.
    if (edit != EditOutcome::deleted_forward) text_view_scroll_to_cursor(view, style);
    // Comes last, so the callback finds text, index, cursor and scroll position already settled.
    notify(view.on_changed);
    return true;
}

// ---- drawing

static void text_view_place_caret(const TextView& view, const Style& style, int v,
                                  TextViewScreen& screen) {
    const Widget& w = view.base;
    // Clamps a copy, since drawing must not move the view's own cursor.
    const int cursor = std::clamp(view.cursor, 0, text_view_length(view));
    const int c = text_view_line_of(view, style, cursor);
    const int64_t d = static_cast<int64_t>(c) - view.first_line;
    // With the cursor's line scrolled out of view, screen.caret is left unset and nothing is drawn
    // for it.
    if (d < 0 || d >= v) return;
    const VisualLine line = text_view_line(view, style, c);
    const int lh = text_view_line_height(style);
    const int top = w.y0 + text_view_margin(view) + static_cast<int>(d) * lh;
    screen.caret = true;
    // The caret stands after the bytes between the line's start and the cursor, measured from the
    // aligned origin.
    screen.caret_x = text_view_line_origin(view, style, line) +
                     measure_bytes(style, w.text, static_cast<std::size_t>(line.start),
                                   static_cast<std::size_t>(std::max(cursor - line.start, 0)));
    screen.caret_top = top + 1;
    // With 16 px lines the caret runs from top + 1 to top + 13, which keeps it clear of the
    // neighbouring rows.
    screen.caret_bottom = top + lh - 3;
}

// Works out where rows and caret go without painting, from the same line queries that
// text_view_press uses, so a press and the drawn text agree on positions.
TextViewScreen text_view_screen(const TextView& view, const Style& style) {
    const Widget& w = view.base;
    TextViewScreen screen;
    const int v = text_view_visible_lines(view, style);
    const int64_t count = text_view_line_count(view, style);
    const int lh = text_view_line_height(style);
    const int ascent = style.font == nullptr ? 11 : style.font->ascent;
    const int top = w.y0 + text_view_margin(view);
    for (int i = 0; i < v; ++i) {
        const int64_t index = static_cast<int64_t>(view.first_line) + i;
        if (index < 0) continue;
        if (index >= count) break;
        const VisualLine line = text_view_line(view, style, index);
        screen.rows.push_back({text_view_line_origin(view, style, line), top + i * lh + ascent, line});
    }
    if (view.cursor_visible && w.has_focus && w.sensitive && view.caret_on)
        text_view_place_caret(view, style, v, screen);
    return screen;
}

void text_view_draw(const TextView& view) {
    const Widget& w = view.base;
    if (!w.visible) return;
    const Style style = widget_style(w);
    const Rgb32 fill = w.sensitive ? view.background_color : view.insensitive_background_color;
    draw_field_frame(w, style, fill, view.focus_color);
    const TextViewScreen screen = text_view_screen(view, style);
    // A copy, so that the insensitive text colour does not alter the style the frame was drawn
    // with.
    Style text_style = style;
    if (!w.sensitive) style_set_fg(text_style, w.display, w.screen, view.insensitive_text_color);
    for (const TextViewRow& row : screen.rows) {
        // Without a font no text is drawn, yet the frame and the caret still are, using the
        // fallback line height.
        if (style.font == nullptr || row.line.length == 0) continue;
        draw_bytes(w, text_style, row.x, row.baseline, w.text.data() + row.line.start,
                   static_cast<std::size_t>(row.line.length));
    }
    if (screen.caret) {
        set_foreground(w, view.caret_color);
        XDrawLine(w.display, w.window, w.gc, screen.caret_x, screen.caret_top, screen.caret_x,
                  screen.caret_bottom);
    }
    // Xlib buffers requests; the flush sends them to the server now rather than at some later
    // call.
    XFlush(w.display);
}
