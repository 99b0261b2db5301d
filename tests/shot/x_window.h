#pragma once
// Test windows on the X server named by DISPLAY, painted with known pixels.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

// 0x00RRGGBB values, one per pixel, rows top to bottom.
using PixelValues = std::vector<uint32_t>;

inline PixelValues pattern_values(int width, int height) {
    PixelValues values(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            values[static_cast<std::size_t>(y * width + x)] =
                (static_cast<uint32_t>(x * 4) << 16) | (static_cast<uint32_t>(y * 6) << 8) |
                static_cast<uint32_t>((x + y) & 0xFF);
        }
    }
    values[0] = 0x336699;
    return values;
}

inline std::vector<uint8_t> values_to_rgb(const PixelValues& values) {
    std::vector<uint8_t> rgb;
    for (uint32_t v : values) {
        rgb.push_back(static_cast<uint8_t>(v >> 16));
        rgb.push_back(static_cast<uint8_t>(v >> 8));
        rgb.push_back(static_cast<uint8_t>(v));
    }
    return rgb;
}

// A mapped top-level window with a black background, returned once it has been exposed.
inline Window create_shown_window(Display* display, int width, int height) {
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 10, 10,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                        BlackPixel(display, screen), BlackPixel(display, screen));
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    XEvent event;
    XWindowEvent(display, window, ExposureMask, &event);
    return window;
}

// Puts the pixel values into the window at (0, 0) on a 24-bit TrueColor screen.
inline void paint_values(Display* display, Window window, int width, int height, const PixelValues& values) {
    int screen = DefaultScreen(display);
    auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4));
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, data,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) XPutPixel(image, x, y, values[static_cast<std::size_t>(y * width + x)]);
    }
    XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0,
              static_cast<unsigned>(width), static_cast<unsigned>(height));
    XDestroyImage(image);
    XSync(display, False);
}
