// The whole capture of a 760 x 560 window: sync, the fixed 300 ms wait, read-back,
// conversion and the PNG file.
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shot/screenshot.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures how long a screenshot takes from call to finished file. A window is mapped, painted
// with coloured bands once it is exposed, and captured five times to the same path, which is
// removed after a full run. Each capture runs under the display lock, so XInitThreads has to come
// before any other Xlib call.
Window shown_window(Display* display, unsigned width, unsigned height) {
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    // Expose events must be selected before the window is mapped, or the wait below could miss the
    // one it needs. Painting before that event could be lost.
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    XEvent event;
    XWindowEvent(display, window, ExposureMask, &event);
    GC gc = DefaultGC(display, screen);
    for (unsigned y = 0; y < height; y += 8) {
        // Gives each band its own colour: y = 8 yields 0x081828. The mask keeps the value within
        // 24 bits for the lower bands.
        XSetForeground(display, gc, (y * 0x010305u) & 0xFFFFFFu);
        XFillRectangle(display, window, gc, 0, static_cast<int>(y), width, 8);
    }
    XSync(display, False);
    return window;
}

}  // namespace

int main() {
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "capture bench: cannot open display\n");
        return 1;
    }
    Window window = shown_window(display, 760, 560);
    std::string path = "/tmp/linetally-capture-bench.png";
    const int runs = 5;
    double best = 1e9, total = 0;
    for (int run = 0; run < runs; ++run) {
        std::string error;
        auto start = Clock::now();
        XLockDisplay(display);
        bool written = take_screenshot(display, window, 0, 0, path, error);
        XUnlockDisplay(display);
        double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!written) {
            std::fprintf(stderr, "capture failed: %s\n", error.c_str());
            return 1;
        }
        total += took;
        if (took < best) best = took;
    }
    std::printf("capture 760x560: best %.1f ms, mean %.1f ms, of which 300 ms is the fixed wait\n",
                best * 1000, total / runs * 1000);
    // Takes the wait off the best run: 0.342 s would print as 42.0 ms.
    std::printf("capture work beyond the wait: best %.1f ms\n", (best - 0.3) * 1000);
    unlink(path.c_str());
    XCloseDisplay(display);
    return 0;
}
