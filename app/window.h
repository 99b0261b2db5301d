#pragma once
// The GUI road: the window, its fourteen widgets and the event loop.
#include <X11/Xlib.h>

// Runs until the window manager closes the window; the display is closed on return.
void gui_main(Display* display);

// The first half of gui_main: the window, its widgets and actions, the launch display and the
// first paint, without the event loop (benchmarks drive the window from here).
Window gui_build(Display* display);

// Clears the window and redraws every widget in the fixed order, then refreshes the snapshot.
void repaint_all();
