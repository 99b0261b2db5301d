#pragma once
// What the window tells the window manager about itself, as ICCCM and EWMH ask: WM_CLASS,
// _NET_WM_NAME, the owner (WM_CLIENT_MACHINE with _NET_WM_PID), WM_NORMAL_HINTS and
// _NET_WM_ICON. With them a taskbar groups the window, matches it to the desktop entry
// (StartupWMClass=Linetally), shows its icon and knows which process owns it.
#include <X11/Xlib.h>

#include <string>

// Where the program put the window; user_size when --geometry chose the size.
struct WindowPlacement {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    bool user_size = false;
};

// Sets every property above on a window that is not mapped yet.
void set_window_identity(Display* display, Window window, const char* title,
                         const WindowPlacement& placement);

// The instance part of WM_CLASS: RESOURCE_NAME when it is set and not empty, else the last
// part of the name the program was started under.
std::string window_instance_name();
