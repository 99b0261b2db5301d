// Repaint and Expose costs of the real window with all fourteen widgets, on whatever X server
// DISPLAY names: repaint_all, and the answer to an Expose in each render mode.
//   gui_bench [THEME|none] [ITERATIONS]
// PLAINKIT_NO_CACHE=1 in the environment measures the same with the caches off.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/common_options.h"
#include "app/window.h"
#include "toolkit/repaint.h"
#include "toolkit/settings.h"
#include "toolkit/style.h"
#include "toolkit/theme.h"

namespace {

double now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Mean microseconds of `op` followed by a round trip, so the server's work is included.
template <typename Op>
double time_us(Display* display, int iterations, Op op) {
    double start = now_us();
    for (int i = 0; i < iterations; ++i) {
        op();
        XSync(display, False);
    }
    return (now_us() - start) / iterations;
}

// Settles the common options the way the program does: theme, metrics, render mode.
bool settle_options(const std::string& theme) {
    std::vector<std::string> words = {"gui_bench"};
    if (theme != "none") words.insert(words.end(), {"--theme", theme});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int outcome = parse_common_options(static_cast<int>(words.size()), argv.data(), "linetally",
                                       "1.0.0", "", {});
    set_current_theme(common_options().theme);
    return outcome == 0;
}

// Builds the window with the launch echo kept off the report, then answers the first Expose.
Window build_window(Display* display) {
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    Window window = gui_build(display);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(null_fd);
    XEvent event;
    XWindowEvent(display, window, ExposureMask, &event);
    if (!present_retained(display, window, 0, 0, 760, 560)) repaint_all();
    return window;
}

const char* mode_name(RenderMode mode) {
    switch (mode) {
        case RenderMode::immediate: return "immediate";
        case RenderMode::dirty: return "dirty";
        default: return "retained";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string theme = argc > 1 ? argv[1] : "none";
    int iterations = argc > 2 ? std::atoi(argv[2]) : 200;
    if (iterations <= 0 || !settle_options(theme)) return 2;
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "gui_bench: cannot open display\n");
        return 1;
    }
    Window window = build_window(display);
    const char* cache = caching_enabled() ? "on" : "off";
    const char* look = rounded_enabled() ? "rounded" : "plain";

    for (RenderMode mode : {RenderMode::immediate, RenderMode::dirty, RenderMode::retained}) {
        active_render_mode() = mode;
        for (int i = 0; i < 5; ++i) repaint_all();  // warm caches and the snapshot
        double repaint = time_us(display, iterations, [] { repaint_all(); });
        auto expose = [&](int x, int width) {
            return time_us(display, iterations, [&] {
                if (!present_retained(display, window, x, 0, width, 560)) repaint_all();
            });
        };
        double whole = expose(0, 760);
        double half = expose(380, 380);
        std::printf("theme=%-12s %-7s cache=%-3s mode=%-9s repaint_all %8.1f us   "
                    "expose whole %8.1f us   expose half %8.1f us\n",
                    theme.c_str(), look, cache, mode_name(mode), repaint, whole, half);
    }
    XCloseDisplay(display);
    return 0;
}
