#pragma once
// The retained snapshot of the last complete repaint and how Expose events are answered.
#include <X11/Xlib.h>

#include <cstdint>

struct RetainedBuffer {
    Pixmap pixmap = 0;
    int32_t width = 0, height = 0;
    bool valid = false;
    bool exposed_once = false;
    Window window = 0;
};

RetainedBuffer& retained_buffer();

// Refreshes the snapshot after a repaint (skipped in immediate mode, before the first Expose,
// or when the window is unreadable or not viewable).
void refresh_retained(Display* display, Window window);

// Answers one Expose from the snapshot; false tells the caller to repaint everything.
bool present_retained(Display* display, Window window, int x, int y, int width, int height);
