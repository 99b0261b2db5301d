#include "app/window_identity.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "icon/app_icon.h"

namespace {

constexpr const char* window_class = "Linetally";
constexpr int smallest_width = 200;  // the smallest --geometry accepted
constexpr int smallest_height = 150;

void set_class_hint(Display* display, Window window) {
    std::string instance = window_instance_name();
    std::string class_name = window_class;
    XClassHint hint;
    hint.res_name = instance.data();
    hint.res_class = class_name.data();
    XSetClassHint(display, window, &hint);
}

void set_utf8_name(Display* display, Window window, const char* title) {
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title),
                    static_cast<int>(std::strlen(title)));
}

// WM_CLIENT_MACHINE and _NET_WM_PID go together: a pid means nothing without its host.
void set_owner(Display* display, Window window) {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return;
    char* hosts[] = {host};
    XTextProperty machine;
    if (XStringListToTextProperty(hosts, 1, &machine) == 0) return;
    XSetWMClientMachine(display, window, &machine);
    XFree(machine.value);
    // Format-32 items travel as longs in Xlib, whatever their width on the wire.
    long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
}

// The smallest size the options accept, and where the program put the window.
void set_size_hints(Display* display, Window window, const WindowPlacement& placement) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    hints->flags = PMinSize | PPosition | (placement.user_size ? USSize : PSize);
    hints->x = placement.x;
    hints->y = placement.y;
    hints->width = static_cast<int>(placement.width);
    hints->height = static_cast<int>(placement.height);
    hints->min_width = smallest_width;
    hints->min_height = smallest_height;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

// Every size one after another: width, height, then the ARGB pixels row by row.
void set_icon(Display* display, Window window) {
    std::vector<long> data;
    for (int32_t size : window_icon_sizes) {
        data.push_back(size);
        data.push_back(size);
        for (uint32_t pixel : render_app_icon(size)) data.push_back(static_cast<long>(pixel));
    }
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
}

}  // namespace

std::string window_instance_name() {
    const char* resource = std::getenv("RESOURCE_NAME");
    if (resource != nullptr && *resource != '\0') return resource;
    // glibc keeps the last part of argv[0] here, so main need not hand argv down.
    const char* invoked = program_invocation_short_name;
    return invoked != nullptr && *invoked != '\0' ? invoked : "linetally";
}

void set_window_identity(Display* display, Window window, const char* title,
                         const WindowPlacement& placement) {
    set_class_hint(display, window);
    set_utf8_name(display, window, title);
    set_owner(display, window);
    set_size_hints(display, window, placement);
    set_icon(display, window);
}
