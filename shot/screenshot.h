#pragma once
// Reads the window back from the X server and saves it as PNG.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

// ---- Capture ----

// Waits 300 ms after an XSync before every read and reads the whole window up to three
// times while the picture is solid black. The window's current size wins over the fallback
// size, which is used only when its attributes cannot be read. Errors: "XGetImage failed",
// "screenshot is solid black after retries", or the PNG writer's text.
// The caller holds the display lock for the whole call. X errors caused by the capture's own
// requests (a window that is gone or not viewable) are turned into a failed result instead
// of ending the process; any other X error goes to the handler that was installed before.
bool take_screenshot(Display* display, Window window, int fallback_width, int fallback_height,
                     const std::string& path, std::string& error);

// ---- Pixel conversion ----

// Converts an image of a 24-bit TrueColor visual into RGB bytes, reading every pixel
// as 0x00RRGGBB.
std::vector<uint8_t> image_to_rgb(XImage* image, int width, int height);
