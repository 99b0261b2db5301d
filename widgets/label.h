#pragma once
#include <string>
#include <vector>

#include "widgets/widget.h"

struct Label {
    Widget base;
    double xalign = 0.0;
    double yalign = 0.5;
    uint8_t wrap = 0;
    uint8_t selectable = 0;
    uint8_t use_underline = 1;
    int32_t selection_start = -1;
    int32_t selection_end = -1;
    Rgb32 insensitive_text_color{};
    Rgb32 selection_color{};
};

// Box (x, y) to (x + width, y + 22); connection from gui_connection().
Label* label_new(const std::string& text, int x, int y, int width);
// Replaces the text and clears the selection; the caller repaints.
void label_set_text(Label& label, const std::string& text);
void label_set_alignment(Label& label, double xalign, double yalign);
inline void label_set_wrap(Label& label, bool on) { label.wrap = on; }
inline void label_set_selectable(Label& label, bool on) { label.selectable = on; }
inline void label_set_use_underline(Label& label, bool on) { label.use_underline = on; }
// Bytes [start, end) of the text; drawn only while `selectable` and on a one-line layout.
void label_set_selection(Label& label, int start, int end);

// Layout, recomputed at every draw.
std::string label_display_text(const Label& label);
std::vector<std::string> label_layout(const Label& label, const Style& style);
// Font height + 2, or 14 without a font.
int label_line_height(const Style& style);
void label_draw(const Label& label);
