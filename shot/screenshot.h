#pragma once
// Reads the window back from the X server and saves it as PNG.
#include <X11/Xlib.h>

#include <string>

// The caller holds the display lock for the whole call.
bool take_screenshot(Display* display, Window window, int fallback_width, int fallback_height,
                     const std::string& path, std::string& error);
