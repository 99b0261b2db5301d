#pragma once
#include <functional>
#include <string>

#include "widgets/widget.h"

struct Button {
    Widget base;
    uint8_t pressed = 0;
    uint8_t inner_frame = 0;
    int32_t response_id = 0;
    Rgb32 insensitive_text_color{140, 140, 140};
    std::function<void()> on_clicked;
    uint8_t clicked = 0;
    int32_t clicked_id = 0;
};

// Box (x, 96) to (x + width, 130); connection from gui_connection().
Button* button_new(const std::string& text, int x, int width);
bool button_press(Button& button, int x, int y, int number);
bool button_release(Button& button, int x, int y, int number);
bool button_key(Button& button, unsigned long keysym);
void button_draw(const Button& button);

// Activation records `response_id` in `clicked`/`clicked_id` when it is not 0.
inline void button_set_response_id(Button& button, int id) { button.response_id = id; }
inline void button_set_inner_frame(Button& button, bool on) { button.inner_frame = on; }
