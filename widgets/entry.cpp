/*
 * Edits and draws one line of text, addressed byte by byte. `cursor` and `anchor` are byte
 * indexes: when equal they mark the caret, when apart they bound the selection. Pointer positions
 * become indexes by adding up byte widths from the text origin, and `scroll_x` is the pixel shift
 * that the pointer, key and set-text paths update to keep the cursor in view. A key is tried as
 * Return, then as movement, then as an edit, and an edit ends with `on_changed`. Drawing changes
 * nothing in the entry.
 */
#include "widgets/entry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "toolkit/settings.h"
#include "toolkit/shapes.h"

// ---- construction and setters

Entry* entry_new(Display* display, int screen, Window window, GC gc, DrawContext* context, int x,
                 int y, int width, int height) {
    auto* entry = new Entry;
    widget_init(entry->base, display, screen, window, gc, context, x, y, x + width, y + height,
                "GtkEntry");
    entry->base.text = "Sample text";
    entry->cursor = entry->anchor = static_cast<int32_t>(entry->base.text.size());
    // The colours are copied from the theme once, here, so selecting another theme does not by
    // itself recolour this entry. The second argument applies when no theme is selected.
    entry->background_color = theme_color_or(palette_background, {255, 255, 255});
    entry->insensitive_background_color = theme_color_or(palette_surface, {235, 235, 235});
    entry->focus_color = theme_color_or(palette_accent, {60, 120, 200});
    entry->selection_color = theme_color_or(palette_selection, {180, 205, 245});
    entry->placeholder_color = theme_color_or(palette_muted, {150, 150, 150});
    entry->insensitive_text_color = theme_color_or(palette_muted, {140, 140, 140});
    entry->caret_color = theme_color_or(palette_text, {20, 20, 20});
    return entry;
}

// Mode 1 raises and mode 2 lowers ASCII letters; other modes and other bytes pass through
// unchanged. With mode 1, 'b' is 98 - 97 + 65 = 66, which is 'B'.
static char apply_case_mode(int case_mode, char byte) {
    if (case_mode == 1 && byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 'a' + 'A');
    if (case_mode == 2 && byte >= 'A' && byte <= 'Z') return static_cast<char>(byte - 'A' + 'a');
    return byte;
}

static bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }
// Bytes from 128 up fail whether `char` is signed or not: as negative values they are below 32,
// otherwise they are above 126.
static bool is_printable(char byte) { return byte >= 32 && byte <= 126; }

// Replaces the text without calling `on_changed`, so a handler may call this without triggering
// itself.
void entry_set_text(Entry& entry, const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (char byte : text) {
        if (entry.digits_only && !is_digit(byte)) continue;
        kept += apply_case_mode(entry.case_mode, byte);
    }
    // The limit counts bytes that survived the filter: with `digits_only` and a limit of 3,
    // "a1b2c3d4" becomes "1234" and then "123". A limit of 0 or less means none.
    if (entry.max_length > 0 && kept.size() > static_cast<std::size_t>(entry.max_length))
        kept.resize(static_cast<std::size_t>(entry.max_length));
    entry.base.text = std::move(kept);
    entry.cursor = entry.anchor = static_cast<int32_t>(entry.base.text.size());
    entry.scroll_x = 0;
    entry_scroll_to_cursor(entry);
}

// ---- geometry

int entry_pad() { return rounded_enabled() ? content_inset(0) : 8; }

int entry_length(const Entry& entry) { return static_cast<int>(entry.base.text.size()); }

int entry_prefix_width(const Entry& entry, const Style& style, int n) {
    if (n <= 0) return 0;
    const auto count = static_cast<std::size_t>(std::min(n, entry_length(entry)));
    return measure_bytes(style, entry.base.text, 0, count);
}

// The x of the first byte before scrolling. In a box 200 wide at x0 = 0 with pad 8, a 100 px text
// leaves 84 free, so it starts at 8, at 50 when centred (alignment 1) or at 92 for higher values.
// Text that does not fit starts at the left pad whatever the alignment, and scrolling takes over.
int entry_text_origin(const Entry& entry, const Style& style) {
    const Widget& w = entry.base;
    const int pad = entry_pad();
    if (entry.alignment <= 0 || w.text.empty()) return w.x0 + pad;
    const int free_space =
        widget_width(w) - 2 * pad - entry_prefix_width(entry, style, entry_length(entry));
    if (free_space <= 0) return w.x0 + pad;
    return w.x0 + pad + (entry.alignment == 1 ? free_space / 2 : free_space);
}

// Returns the gap between bytes that lies nearest to x, from 0 to the length. With 8 px bytes and
// x 13 px into the text, the gaps at 0, 8, 16 and 24 are 13, 5, 3 and 11 away, so the result is 2.
int entry_index_at(const Entry& entry, const Style& style, int x) {
    const int64_t a =
        static_cast<int64_t>(x) - entry_text_origin(entry, style) + entry.scroll_x;
    ByteWidths widths(style);
    int64_t prefix = 0;
    int best = 0;
    int64_t best_distance = std::llabs(a);
    for (int i = 1; i <= entry_length(entry); ++i) {
        prefix += widths.of(entry.base.text[static_cast<std::size_t>(i - 1)]);
        const int64_t distance = std::llabs(prefix - a);
        // Strictly less, so a click exactly halfway between two gaps picks the left one.
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

// Scrolls by the least amount that shows the cursor. With 184 px visible and no scroll, a cursor
// at 250 gives 250 - 184 = 66; moving it back to 100 changes nothing, and moving it to 40 sets the
// scroll to 40.
void entry_scroll_to_cursor(Entry& entry, const Style& style) {
    const int visible = widget_width(entry.base) - 2 * entry_pad();
    const int w = entry_prefix_width(entry, style, entry.cursor);
    if (static_cast<int64_t>(w) - entry.scroll_x > visible) entry.scroll_x = w - visible;
    if (w < entry.scroll_x) entry.scroll_x = w;
    if (entry.scroll_x < 0) entry.scroll_x = 0;
}

// The overloads without a Style look up the widget's own. Code that measures several times passes
// one Style through, so that all its steps use the same font.
int entry_prefix_width(const Entry& entry, int n) {
    return entry_prefix_width(entry, widget_style(entry.base), n);
}
int entry_text_origin(const Entry& entry) {
    return entry_text_origin(entry, widget_style(entry.base));
}
int entry_index_at(const Entry& entry, int x) {
    return entry_index_at(entry, widget_style(entry.base), x);
}
void entry_scroll_to_cursor(Entry& entry) {
    entry_scroll_to_cursor(entry, widget_style(entry.base));
}

// ---- pointer

// Cursor and anchor are kept inside the text even when a caller replaced `text` directly.
static void entry_clamp(Entry& entry) {
    const int length = entry_length(entry);
    entry.cursor = std::clamp(entry.cursor, 0, length);
    entry.anchor = std::clamp(entry.anchor, 0, length);
}

bool entry_press(Entry& entry, int x, int y, int number) {
    Widget& w = entry.base;
    if (!w.visible || !widget_contains(w, x, y)) return false;
    if (!w.sensitive || number != 1) return false;
    w.has_focus = 1;
    entry.caret_on = 1;
    const Style style = widget_style(w);
    entry.cursor = entry.anchor = entry_index_at(entry, style, x);
    // Overrides the clicked position: the whole text is selected with the cursor at its end, so
    // the view scrolls to the end too.
    if (entry.select_on_click) {
        entry.anchor = 0;
        entry.cursor = entry_length(entry);
    }
    entry.dragging = 1;
    entry_scroll_to_cursor(entry, style);
    return true;
}

bool entry_drag(Entry& entry, int x) {
    entry_clamp(entry);
    const Style style = widget_style(entry.base);
    // Only the cursor moves. The anchor stays where the press put it, and the bytes between them
    // become the selection.
    entry.cursor = entry_index_at(entry, style, x);
    entry_scroll_to_cursor(entry, style);
    return true;
}

// ---- keys

static bool entry_has_selection(const Entry& entry) { return entry.cursor != entry.anchor; }

// Removes the selected bytes and puts cursor and anchor at the start of the selection.
static void entry_delete_selection(Entry& entry) {
    const int lo = std::min(entry.cursor, entry.anchor);
    const int hi = std::max(entry.cursor, entry.anchor);
    entry.base.text.erase(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
    entry.cursor = entry.anchor = lo;
}

static bool entry_accepts_byte(const Entry& entry, char byte) {
    return is_printable(byte) && (!entry.digits_only || is_digit(byte));
}

// Inserts at the cursor, which must lie within the text; entry_key clamps it first. Refused bytes
// are skipped, but a full entry stops the loop, so an insertion can be partial: with a limit of 5,
// typing "xy" after "abcd" gives "abcdx".
static void entry_insert_chars(Entry& entry, const char* chars) {
    for (const char* p = chars; *p != '\0'; ++p) {
        if (!entry_accepts_byte(entry, *p)) continue;
        if (entry.max_length > 0 && entry_length(entry) >= entry.max_length) break;
        entry.base.text.insert(static_cast<std::size_t>(entry.cursor), 1,
                               apply_case_mode(entry.case_mode, *p));
        ++entry.cursor;
    }
}

// Left, Right, Home and End; false for any other key.
static bool entry_move_key(Entry& entry, const Style& style, unsigned long keysym) {
    const int length = entry_length(entry);
    const bool selection = entry_has_selection(entry);
    if (keysym == keys::left) {
        // With a selection, Left and Right only collapse it to that end: cursor 7 and anchor 3
        // give 3 for Left and 7 for Right.
        if (selection) entry.cursor = std::min(entry.cursor, entry.anchor);
        else if (entry.cursor > 0) --entry.cursor;
    } else if (keysym == keys::right) {
        if (selection) entry.cursor = std::max(entry.cursor, entry.anchor);
        else if (entry.cursor < length) ++entry.cursor;
    } else if (keysym == keys::home) {
        entry.cursor = 0;
    } else if (keysym == keys::end) {
        entry.cursor = length;
    } else {
        return false;
    }
    // Movement always drops the selection, Home and End included.
    entry.anchor = entry.cursor;
    entry_scroll_to_cursor(entry, style);
    return true;
}

// Tells entry_key how to finish: `not_taken` reports the key as unhandled, `unchanged` consumes it
// silently, and `edited` scrolls and runs `on_changed`.
enum class EditOutcome { not_taken, unchanged, edited };

// BackSpace, Delete and text.
static EditOutcome entry_edit_key(Entry& entry, unsigned long keysym, const char* chars) {
    if (keysym == keys::backspace || keysym == keys::delete_key) {
        if (entry_has_selection(entry)) {
            entry_delete_selection(entry);
            return EditOutcome::edited;
        }
        const bool back = keysym == keys::backspace;
        if (back ? entry.cursor < 1 : entry.cursor >= entry_length(entry))
            return EditOutcome::unchanged;
        // After this step both keys erase the byte at the cursor. In "abc" with the cursor at 2,
        // BackSpace steps to 1 and erases 'b', while Delete erases 'c'.
        if (back) --entry.cursor;
        entry.base.text.erase(static_cast<std::size_t>(entry.cursor), 1);
        return EditOutcome::edited;
    }
    // Tested before the selection is deleted, so a key without printable text leaves the selection
    // alone.
    if (chars == nullptr || !is_printable(chars[0])) return EditOutcome::not_taken;
    if (entry_has_selection(entry)) entry_delete_selection(entry);
    entry_insert_chars(entry, chars);
    return EditOutcome::edited;
}

bool entry_key(Entry& entry, unsigned long keysym, const char* chars) {
    if (!entry.base.has_focus || !entry.base.sensitive) return false;
    entry.caret_on = 1;
    // The erase and insert calls further on need indexes inside the text.
    entry_clamp(entry);
    if (is_return_key(keysym)) {
        notify(entry.on_activate);
        return true;
    }
    const Style style = widget_style(entry.base);
    if (entry_move_key(entry, style, keysym)) return true;
    // Placed after Return and movement, so a read-only entry can still be activated and its caret
    // moved.
    if (!entry.editable) return false;
    const EditOutcome edit = entry_edit_key(entry, keysym, chars);
    if (edit == EditOutcome::not_taken) return false;
    if (edit == EditOutcome::unchanged) return true;
    // Insertion and BackSpace move only the cursor; without this the bytes just passed over would
    // show as selected. The entry is settled before `on_changed` runs, so a handler sees the final
    // cursor and scroll.
    entry.anchor = entry.cursor;
    entry_scroll_to_cursor(entry, style);
    notify(entry.on_changed);
    return true;
}

// ---- drawing

static void entry_draw_selection(const Entry& entry, const Style& style, int origin, int cursor,
                                 int anchor) {
    const Widget& w = entry.base;
    // Ordered ends keep the width from going negative when the selection was dragged leftwards.
    // With 8 px bytes, cursor 2 and anchor 5 give 16 and 40.
    const int lo = entry_prefix_width(entry, style, std::min(cursor, anchor));
    const int hi = entry_prefix_width(entry, style, std::max(cursor, anchor));
    set_foreground(w, entry.selection_color);
    XFillRectangle(w.display, w.window, w.gc, origin + lo - entry.scroll_x, w.y0 + 4,
                   static_cast<unsigned>(hi - lo),
                   static_cast<unsigned>(std::max(widget_height(w) - 8, 0)));
}

// Each byte is drawn on its own, whole, when any part of it lies within 3 px of the box.
static void entry_draw_text(const Entry& entry, const Style& style, int origin, int baseline) {
    const Widget& w = entry.base;
    Style text_style = style;
    if (!w.sensitive) style_set_fg(text_style, w.display, w.screen, entry.insensitive_text_color);
    const bool hide = entry.masked && !entry.reveal;
    ByteWidths widths(style);
    int64_t left = static_cast<int64_t>(origin) - entry.scroll_x;
    for (int i = 0; i < entry_length(entry); ++i) {
        // The step uses the real byte's width even when "*" is drawn, which keeps the glyphs in
        // line with the caret and with click positions.
        const int64_t right = left + widths.of(w.text[static_cast<std::size_t>(i)]);
        const auto x = static_cast<int>(left);
        // Advanced before the skip below, so bytes left out still push the following ones along.
        left = right;
        if (right <= w.x0 + 3 || x >= w.x1 - 3) continue;
        const char* byte = hide ? "*" : w.text.data() + i;
        draw_bytes(w, text_style, x, baseline, byte, 1);
    }
}

static void entry_draw_placeholder(const Entry& entry, const Style& style, int origin,
                                   int baseline) {
    const Widget& w = entry.base;
    Style shown = style;
    style_set_fg(shown, w.display, w.screen, entry.placeholder_color);
    draw_bytes(w, shown, origin, baseline, entry.placeholder.data(), entry.placeholder.size());
}

void entry_draw(const Entry& entry) {
    const Widget& w = entry.base;
    if (!w.visible) return;
    const Style style = widget_style(w);
    const int length = entry_length(entry);
    // The entry is const here, so the indexes are clamped into locals instead of through
    // entry_clamp.
    const int cursor = std::clamp(entry.cursor, 0, length);
    const int anchor = std::clamp(entry.anchor, 0, length);
    const int origin = entry_text_origin(entry, style);
    const Rgb32 fill = w.sensitive ? entry.background_color : entry.insensitive_background_color;
    // Painted from back to front: the frame's fill would cover anything drawn earlier, and the
    // selection has to lie under the text.
    draw_field_frame(w, style, fill, entry.focus_color);
    if (cursor != anchor && (w.has_focus || !entry.hide_selection_unfocused))
        entry_draw_selection(entry, style, origin, cursor, anchor);
    if (style.font != nullptr) {
        const int baseline =
            w.y0 + (widget_height(w) + style.font->ascent - style.font->descent) / 2;
        if (length > 0) entry_draw_text(entry, style, origin, baseline);
        else if (!entry.placeholder.empty()) entry_draw_placeholder(entry, style, origin, baseline);
    }
    if (w.has_focus && w.sensitive && entry.caret_on) {
        const int x = origin + entry_prefix_width(entry, style, cursor) - entry.scroll_x;
        set_foreground(w, entry.caret_color);
        XDrawLine(w.display, w.window, w.gc, x, w.y0 + 5, x, w.y1 - 5);
    }
    XFlush(w.display);
}
