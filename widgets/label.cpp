/*
 * Builds a label on the GUI connection, turns its stored text into lines and paints them with
 * Xlib. The setters change fields and draw nothing, so a change shows at the next label_draw. Each
 * draw starts from the stored text: label_display_text resolves the '&' marks, label_layout breaks
 * the result into lines, and label_draw places them by the two alignment fractions. The Style is
 * resolved once in label_draw and passed down, so measuring and drawing use the same font.
 */
#include "widgets/label.h"

#include <algorithm>

#include "toolkit/shapes.h"

Label* label_new(const std::string& text, int x, int y, int width) {
    const WidgetConnection& c = gui_connection();
    auto* label = new Label;
    widget_init(label->base, c.display, c.screen, c.window, c.gc, c.context, x, y, x + width,
                y + 22, "GtkLabel");
    label->base.text = text;
    label->insensitive_text_color = theme_color_or(palette_muted, {140, 140, 140});
    label->selection_color = theme_color_or(palette_surface, {160, 190, 230});
    return label;
}

// The selection holds byte offsets into the old text, so it goes back to -1, which label_draw
// treats as no selection.
void label_set_text(Label& label, const std::string& text) {
    label.base.text = text;
    label.selection_start = -1;
    label.selection_end = -1;
}

void label_set_alignment(Label& label, double xalign, double yalign) {
    label.xalign = xalign;
    label.yalign = yalign;
}

// Stored unchecked: label_draw skips a negative start or an empty range, and label_draw_selection
// cuts an end past the text back to its size.
void label_set_selection(Label& label, int start, int end) {
    label.selection_start = start;
    label.selection_end = end;
}

// "&&" gives "&", any other "&" is dropped.
std::string label_display_text(const Label& label) {
    const std::string& text = label.base.text;
    if (!label.use_underline) return text;
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            shown += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            shown += '&';
            // Steps over the second '&' so that it does not begin a new mark: "&&&x" gives "&x". A
            // lone '&' at the end adds nothing.
            ++i;
        }
    }
    return shown;
}

// Splits at every space byte; consecutive spaces give empty words.
static std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = text.find(' ', start);
        if (space == std::string::npos) break;
        words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    // The piece after the last space is added even when empty, so the result has at least one
    // word; an empty text gives one empty word.
    words.push_back(text.substr(start));
    return words;
}

// Greedy fill: words join the current line while the joined text fits. The result has at least one
// line.
std::vector<std::string> label_layout(const Label& label, const Style& style) {
    const std::string shown = label_display_text(label);
    if (!label.wrap) return {shown};
    const int room = widget_width(label.base) - 2 * content_inset(font_height(style));
    std::vector<std::string> lines;
    std::string current;
    for (const std::string& word : split_words(shown)) {
        // The first word of a line is taken without measuring, so one wider than the room stands
        // alone, unbroken. An empty word is replaced here, which drops spaces at the start of a
        // line.
        if (current.empty()) {
            current = word;
            continue;
        }
        std::string candidate = current + " " + word;
        if (room >= text_width(style.font, candidate)) {
            current = std::move(candidate);
        } else {
            lines.push_back(std::move(current));
            current = word;
        }
    }
    lines.push_back(std::move(current));
    return lines;
}

int label_line_height(const Style& style) {
    return style.font == nullptr ? 14 : font_height(style) + 2;
}

// The selection is measured on the stored text, clamped to it.
static void label_draw_selection(const Label& label, const Style& style, int x, int top, int lh) {
    const std::string& text = label.base.text;
    const auto length = static_cast<int64_t>(text.size());
    const auto start = static_cast<std::size_t>(std::min<int64_t>(label.selection_start, length));
    const auto end = static_cast<std::size_t>(std::min<int64_t>(label.selection_end, length));
    // A range wholly past the text has both ends clamped to its size and ends here.
    if (end <= start) return;
    const int left = x + measure_bytes(style, text, 0, start);
    const int width = measure_bytes(style, text, start, end - start);
    set_foreground(label.base, label.selection_color);
    XFillRectangle(label.base.display, label.base.window, label.base.gc, left, top + 1,
                   static_cast<unsigned>(std::max(width, 0)), static_cast<unsigned>(std::max(lh - 2, 0)));
}

void label_draw(const Label& label) {
    const Widget& w = label.base;
    if (!w.visible) return;
    Style style = widget_style(w);
    if (!w.sensitive) style_set_fg(style, w.display, w.screen, label.insensitive_text_color);
    const std::vector<std::string> lines = label_layout(label, style);
    const int lh = label_line_height(style);
    const auto count = static_cast<int64_t>(lines.size());
    // yalign shares out the height the lines leave over: a 22 px box with one 14 px line and
    // yalign 0.5 starts the line (22 - 14) * 0.5 = 4 px down.
    const int top = w.y0 + static_cast<int>(static_cast<double>(widget_height(w) - lh * count) *
                                            label.yalign);
    const int inset = content_inset(font_height(style));
    const bool selecting = label.selectable && label.selection_start >= 0 &&
                           label.selection_start < label.selection_end && lines.size() == 1;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t line_top = top + lh * i;
        // A line that would cross the bottom edge is left out whole, and so are those below it.
        if (line_top + lh > w.y1) break;
        const std::string& line = lines[static_cast<std::size_t>(i)];
        const int left = w.x0 + inset;
        const int free_space = widget_width(w) - 2 * inset - text_width(style.font, line);
        // A line wider than the room has negative free space; the max keeps its start at the inset
        // instead of moving it left.
        const int x = std::max(left, left + static_cast<int>(free_space * label.xalign));
        const int d = static_cast<int>(line_top);
        if (selecting) label_draw_selection(label, style, x, d, lh);
        if (style.font != nullptr && !line.empty())
            draw_bytes(w, style, x, d + style.font->ascent, line.data(), line.size());
    }
    XFlush(w.display);
}
