#pragma once
#include <functional>

#include "widgets/widget.h"

struct CheckButton {
    Widget base;
    uint8_t pressed = 0;
    uint8_t active = 1;
    uint8_t inconsistent = 0;
    int32_t indicator_right = 0;
    Rgb32 insensitive_text_color{140, 140, 140};
    Rgb32 box_color{255, 255, 255};
    std::function<void()> on_clicked;
    std::function<void(bool)> on_toggled;
};

CheckButton* check_button_new(Display* display, int screen, Window window, GC gc,
                              DrawContext* context, int x, int y, int width, int height);
void check_button_set_active(CheckButton& check, bool state);
bool check_button_press(CheckButton& check, int x, int y, int number);
bool check_button_release(CheckButton& check, int x, int y, int number);
bool check_button_key(CheckButton& check, unsigned long keysym);
void check_button_draw(const CheckButton& check);

// A third state drawn as a dash; cleared by every toggle and every change of `active`.
void check_button_set_inconsistent(CheckButton& check, bool on);
inline void check_button_set_indicator_right(CheckButton& check, bool right) {
    check.indicator_right = right ? 1 : 0;
}

// Where the 15 x 15 box and the caption go.
struct CheckGeometry {
    int box_left = 0, box_right = 0, box_top = 0, caption_x = 0;
};
CheckGeometry check_button_geometry(const CheckButton& check);
