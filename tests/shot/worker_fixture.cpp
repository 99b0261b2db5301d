// A small GUI program for the worker tests: a window with known content, the screenshot
// worker started as the real window does it, and a blocking event loop.
//
//   shot_worker_fixture MODE PATH VERBOSITY
//   MODE: "paint"  - the window shows the test pattern
//         "black"  - the window stays black
//         "retire" - paint, then retire the worker, close the display and exit 3 after
//                    the settle time has passed
// "ready" is written to standard output once the worker runs and the window is painted.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/common_options.h"
#include "app/worker.h"
#include "tests/shot/x_window.h"

namespace {

constexpr int window_width = 96;
constexpr int window_height = 64;

void paint(Display* display, Window window, const std::string& mode) {
    if (mode == "black") return;
    paint_values(display, window, window_width, window_height, pattern_values(window_width, window_height));
}

void say_ready() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 64;
    XInitThreads();
    std::string mode = argv[1];
    common_options().screenshot_path = argv[2];
    common_options().verbosity = std::atoi(argv[3]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 65;
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 20, 20, window_width,
                                        window_height, 1, BlackPixel(display, screen),
                                        BlackPixel(display, screen));
    if (!start_screenshot_worker(display, window)) {
        std::fputs("error: cannot start screenshot worker\n", stderr);
        return 1;
    }
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    XEvent event;
    XWindowEvent(display, window, ExposureMask, &event);
    paint(display, window, mode);
    say_ready();
    if (mode == "retire") {
        retire_screenshot_worker();
        XCloseDisplay(display);
        sleep(3);
        return 3;
    }
    for (;;) {
        XNextEvent(display, &event);
        if (event.type == Expose) paint(display, window, mode);
    }
}
