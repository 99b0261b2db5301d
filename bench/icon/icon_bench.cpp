// What the icon costs the window at start-up: drawing the sizes it offers the window manager,
// and sending them as _NET_WM_ICON (a round trip to the server included).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "app/window_identity.h"
#include "icon/app_icon.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times drawing the icon at its window sizes and handing it to an X server. Each measurement
// passes its body to one timing helper, which calls it once untimed and then prints the mean of
// the timed rounds. The drawing runs need no display. The last run does, and it ends each round
// with a sync so that the server's work falls inside the measured time.
template <typename Body>
void report(const char* name, int rounds, Body body) {
    body();
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) body();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::printf("%-44s %10.2f us/op  (%d ops)\n", name, us / rounds, rounds);
}

volatile std::size_t sink = 0;

}  // namespace

int main() {
    std::size_t words = 0;
    // Each icon is a width item, a height item and size x size pixels, so a 16-pixel one adds 2 +
    // 256 = 258. An item is 4 bytes in the protocol, whatever the size of a long in the client.
    for (int32_t size : window_icon_sizes) words += 2 + static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    std::printf("_NET_WM_ICON: %zu items, %zu bytes on the wire\n", words, words * 4);

    report("render_app_icon, the window's five sizes", 200, [] {
        for (int32_t size : window_icon_sizes) sink = sink + render_app_icon(size).size();
    });
    report("render_app_icon 256", 200, [] { sink = sink + render_app_icon(256).size(); });

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("icon_bench: cannot open display\n", stderr);
        return 1;
    }
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 760, 560, 1, 0, 0);
    report("set_window_identity (all properties, XSync)", 100, [&] {
        set_window_identity(display, window, "linetally - suite_tileset", {20, 20, 760, 560, false});
        XSync(display, False);
    });
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
