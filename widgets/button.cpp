/*
 * Runs a push button as a press and release pair: a press of button 1 inside the box takes the
 * focus and arms it, and the matching release disarms it and activates only if the pointer is
 * still inside. Return and space activate directly through the same helper. Drawing reads this
 * state and changes none of it.
 */
#include "widgets/button.h"

#include <algorithm>

#include "toolkit/shapes.h"
#include "toolkit/text.h"

Button* button_new(const std::string& text, int x, int width) {
    const WidgetConnection& c = gui_connection();
    auto* button = new Button;
    widget_init(button->base, c.display, c.screen, c.window, c.gc, c.context, x, 96, x + width,
                130, "GtkButton");
    button->base.text = text;
    return button;
}

// The id is recorded before the notification, so an `on_clicked` handler can already read it. A
// `response_id` of 0 leaves `clicked` and `clicked_id` at their earlier values.
static void button_activate(Button& button) {
    if (button.response_id != 0) {
        button.clicked = 1;
        button.clicked_id = button.response_id;
    }
    notify(button.on_clicked);
}

bool button_press(Button& button, int x, int y, int number) {
    if (!button.base.visible) return false;
    if (!widget_contains(button.base, x, y)) return false;
    if (!button.base.sensitive || number != 1) return false;
    button.base.has_focus = 1;
    button.pressed = 1;
    return true;
}

bool button_release(Button& button, int x, int y, int number) {
    if (!button.pressed || number != 1) return false;
    // Disarmed before the visibility and position tests, so dragging off the button and releasing
    // cancels the click yet still counts as handled.
    button.pressed = 0;
    if (!button.base.visible) return true;
    if (!widget_contains(button.base, x, y)) return true;
    button_activate(button);
    return true;
}

bool button_key(Button& button, unsigned long keysym) {
    if (!button.base.has_focus || !button.base.sensitive) return false;
    if (keysym != keys::return_key && keysym != keys::space) return false;
    button_activate(button);
    return true;
}

// An X rectangle outline `inset` pixels inside the box (sides shrink by 2 * inset, not below 0).
static void draw_inner_rectangle(const Widget& w, int inset) {
    const int width = std::max(widget_width(w) - 2 * inset, 0);
    const int height = std::max(widget_height(w) - 2 * inset, 0);
    XDrawRectangle(w.display, w.window, w.gc, w.x0 + inset, w.y0 + inset,
                   static_cast<unsigned>(width), static_cast<unsigned>(height));
}

void button_draw(const Button& button) {
    const Widget& w = button.base;
    if (!w.visible) return;
    Style style = widget_style(w);
    if (!w.sensitive) style_set_fg(style, w.display, w.screen, button.insensitive_text_color);
    if (button.pressed) {
        // `style` is a local copy. The pixel and its RGB form are swapped together so that both
        // keep naming the same colour.
        style.face = style.face_pressed;
        style.face_rgb = style.face_pressed_rgb;
    }
    draw_box(w.display, w.window, w.gc, style, w.x0, w.y0, w.x1, w.y1);
    if (button.inner_frame) {
        XSetForeground(w.display, w.gc, style.outline);
        draw_inner_rectangle(w, 1);
    }
    draw_text_centered(w.display, w.window, w.gc, style, w.x0, w.y0, w.x1, w.y1, w.text);
    if (w.has_focus) {
        XSetForeground(w.display, w.gc, style.outline);
        draw_inner_rectangle(w, 3);
    }
    XFlush(w.display);
}
