#pragma once
#include <functional>
#include <string>

#include "widgets/widget.h"

struct Entry {
    Widget base;
    std::string placeholder = "Type here...";
    int32_t cursor = 0;
    int32_t anchor = 0;
    int32_t scroll_x = 0;
    int32_t max_length = 0;
    uint8_t editable = 1;
    uint8_t masked = 0;
    uint8_t reveal = 0;
    int32_t alignment = 0;
    int32_t case_mode = 0;
    uint8_t digits_only = 0;
    uint8_t hide_selection_unfocused = 0;
    uint8_t select_on_click = 0;
    uint8_t dragging = 0;
    uint8_t caret_on = 1;
    Rgb32 background_color{};
    Rgb32 insensitive_background_color{};
    Rgb32 focus_color{};
    Rgb32 selection_color{};
    Rgb32 placeholder_color{};
    Rgb32 insensitive_text_color{};
    Rgb32 caret_color{};
    std::function<void()> on_changed;
    std::function<void()> on_activate;
};

Entry* entry_new(Display* display, int screen, Window window, GC gc, DrawContext* context, int x,
                 int y, int width, int height);
void entry_set_text(Entry& entry, const std::string& text);
bool entry_press(Entry& entry, int x, int y, int number);
bool entry_drag(Entry& entry, int x);
bool entry_key(Entry& entry, unsigned long keysym, const char* chars);
void entry_draw(const Entry& entry);

// Geometry, recomputed from the text at every call. The forms without a Style resolve the
// entry's Style themselves; the others take one already resolved.
int entry_pad();  // 8, or the rounded content inset
int entry_length(const Entry& entry);
int entry_prefix_width(const Entry& entry, int n);
int entry_prefix_width(const Entry& entry, const Style& style, int n);
int entry_text_origin(const Entry& entry);
int entry_text_origin(const Entry& entry, const Style& style);
int entry_index_at(const Entry& entry, int x);
int entry_index_at(const Entry& entry, const Style& style, int x);
void entry_scroll_to_cursor(Entry& entry);
void entry_scroll_to_cursor(Entry& entry, const Style& style);

// Settings without side effects; they take effect at the next key, press or draw.
inline void entry_set_placeholder(Entry& entry, const std::string& text) { entry.placeholder = text; }
inline void entry_set_max_length(Entry& entry, int max_length) { entry.max_length = max_length; }
inline void entry_set_editable(Entry& entry, bool on) { entry.editable = on; }
inline void entry_set_masked(Entry& entry, bool masked, bool reveal) {
    entry.masked = masked;
    entry.reveal = reveal;
}
// 0 left, 1 centred, above 1 right-aligned.
inline void entry_set_alignment(Entry& entry, int alignment) { entry.alignment = alignment; }
// 1 stores a-z upper-case, 2 stores A-Z lower-case, other values store bytes unchanged.
inline void entry_set_case_mode(Entry& entry, int case_mode) { entry.case_mode = case_mode; }
inline void entry_set_digits_only(Entry& entry, bool on) { entry.digits_only = on; }
inline void entry_set_hide_selection_unfocused(Entry& entry, bool on) {
    entry.hide_selection_unfocused = on;
}
inline void entry_set_select_on_click(Entry& entry, bool on) { entry.select_on_click = on; }
