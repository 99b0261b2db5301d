/*
 * Runs and draws a captioned box that is on or off, with an inconsistent state shown over either.
 * A press arms it and takes the focus, and a release inside flips it; Return and space flip it
 * directly. A flip reports `on_toggled` and then `on_clicked`, while setting the state from code
 * reports `on_toggled` alone. Drawing takes the box and caption positions from
 * check_button_geometry.
 */
#include "widgets/check_button.h"

#include "toolkit/shapes.h"

CheckButton* check_button_new(Display* display, int screen, Window window, GC gc,
                              DrawContext* context, int x, int y, int width, int height) {
    auto* check = new CheckButton;
    widget_init(check->base, display, screen, window, gc, context, x, y, x + width, y + height,
                "GtkCheckButton");
    check->base.text = "Check me";
    return check;
}

void check_button_set_active(CheckButton& check, bool state) {
    // Setting the state it already has does nothing: no notification, and an inconsistent mark
    // stays. This also ends the recursion when an `on_toggled` handler sets the same state again.
    if (static_cast<bool>(check.active) == state) return;
    check.active = state;
    check.inconsistent = 0;
    notify(check.on_toggled, state);
}

void check_button_set_inconsistent(CheckButton& check, bool on) { check.inconsistent = on; }

static void check_button_toggle(CheckButton& check) {
    check.active = !check.active;
    check.inconsistent = 0;
    notify(check.on_toggled, static_cast<bool>(check.active));
    notify(check.on_clicked);
}

bool check_button_press(CheckButton& check, int x, int y, int number) {
    if (!check.base.visible) return false;
    if (!widget_contains(check.base, x, y)) return false;
    if (!check.base.sensitive || number != 1) return false;
    check.base.has_focus = 1;
    check.pressed = 1;
    return true;
}

bool check_button_release(CheckButton& check, int x, int y, int number) {
    if (!check.pressed || number != 1) return false;
    check.pressed = 0;
    if (!check.base.visible) return true;
    if (!widget_contains(check.base, x, y)) return true;
    check_button_toggle(check);
    return true;
}

bool check_button_key(CheckButton& check, unsigned long keysym) {
    if (!check.base.has_focus || !check.base.sensitive) return false;
    if (keysym != keys::return_key && keysym != keys::space) return false;
    check_button_toggle(check);
    return true;
}

CheckGeometry check_button_geometry(const CheckButton& check) {
    const Widget& w = check.base;
    CheckGeometry g;
    // For a widget from x 10 to 130, the box spans 12 to 27 with the caption at 33; on the right
    // it spans 113 to 128 with the caption at 12.
    if (check.indicator_right == 1) {
        g.box_left = w.x1 - 17;
        g.box_right = w.x1 - 2;
        g.caption_x = w.x0 + 2;
    } else {
        g.box_left = w.x0 + 2;
        g.box_right = w.x0 + 17;
        g.caption_x = w.x0 + 23;
    }
    g.box_top = w.y0 + (widget_height(w) - 15) / 2;
    return g;
}

static void draw_check_mark(const CheckButton& check, const Style& style, const CheckGeometry& g) {
    const Widget& w = check.base;
    // The vertical middle of the 15 px box, rounded down: box_top 7 gives 29 / 2 = 14.
    const int cy = (2 * g.box_top + 15) / 2;
    if (!check.inconsistent && !check.active) return;
    XSetForeground(w.display, w.gc, style.fg);
    set_line_width(w, 2);
    // The dash wins over the tick when both flags are set.
    if (check.inconsistent) {
        XDrawLine(w.display, w.window, w.gc, g.box_left + 3, cy, g.box_right - 3, cy);
    } else {
        const int cx = (g.box_left + g.box_right) / 2;
        XDrawLine(w.display, w.window, w.gc, cx - 5, cy, cx - 1, cy + 5);
        XDrawLine(w.display, w.window, w.gc, cx - 1, cy + 5, cx + 5, cy - 5);
    }
    // Back to 1 so that the 2 px stroke does not stay behind in the GC.
    set_line_width(w, 1);
}

void check_button_draw(const CheckButton& check) {
    const Widget& w = check.base;
    if (!w.visible) return;
    Style style = widget_style(w);
    if (!w.sensitive) style_set_fg(style, w.display, w.screen, check.insensitive_text_color);
    const CheckGeometry g = check_button_geometry(check);

    // The box: a rasterised panel brings its own border, a plain fill gets an outline.
    set_foreground(w, check.box_color);
    fill_panel(w.display, w.window, w.gc, style, check.box_color, true, 0.0, g.box_left, g.box_top,
               g.box_left + 15, g.box_top + 15, true);
    XSetForeground(w.display, w.gc, style.outline);
    set_line_width(w, 1);
    // The flag is cleared as it is read; left set, it would suppress the outline of a later box
    // that had only a plain fill.
    if (panel_flag()) {
        panel_flag() = false;
    } else {
        XDrawRectangle(w.display, w.window, w.gc, g.box_left, g.box_top, 15, 15);
    }

    draw_check_mark(check, style, g);
    if (style.font != nullptr && !w.text.empty()) {
        const int baseline =
            w.y0 + (widget_height(w) + style.font->ascent - style.font->descent) / 2;
        draw_bytes(w, style, g.caption_x, baseline, w.text.data(), w.text.size());
    }
    if (w.has_focus) {
        XSetForeground(w.display, w.gc, style.outline);
        stroke_rounded(w.display, w.window, w.gc, style, w.x0, w.y0, w.x1, w.y1);
    }
    XFlush(w.display);
}
