#include "toolkit/repaint.h"

#include <algorithm>
#include <cstdint>

#include "toolkit/settings.h"

namespace {

GC default_gc(Display* display) { return DefaultGC(display, DefaultScreen(display)); }

// The window's current size, depth and map state; false when they cannot be read.
bool read_attributes(Display* display, Window window, XWindowAttributes& attributes) {
    return XGetWindowAttributes(display, window, &attributes) != 0;
}

Bool is_copy_report_for(Display*, XEvent* event, XPointer drawable) {
    Drawable target = *reinterpret_cast<Drawable*>(drawable);
    return (event->type == GraphicsExpose && event->xgraphicsexpose.drawable == target) ||
           (event->type == NoExpose && event->xnoexpose.drawable == target);
}

// Copies the window into the pixmap. Parts of the window hidden by other windows cannot be
// copied (the server reports them as GraphicsExpose on the pixmap); a snapshot with such holes
// would later put stale pixels on the screen, so it is marked invalid and the next Expose
// repaints instead.
void copy_window_into(Display* display, Window window, RetainedBuffer& buffer) {
    XCopyArea(display, window, buffer.pixmap, default_gc(display), 0, 0,
              static_cast<unsigned>(buffer.width), static_cast<unsigned>(buffer.height), 0, 0);
    XSync(display, False);
    bool complete = true;
    XEvent event;
    Drawable pixmap = buffer.pixmap;
    while (XCheckIfEvent(display, &event, is_copy_report_for, reinterpret_cast<XPointer>(&pixmap))) {
        if (event.type == GraphicsExpose) complete = false;
    }
    buffer.valid = complete;
}

// Replaces the pixmap by one of the window's current size and depth.
void replace_pixmap(Display* display, Window window, const XWindowAttributes& attributes,
                    RetainedBuffer& buffer) {
    if (buffer.pixmap != 0) XFreePixmap(display, buffer.pixmap);
    buffer.pixmap = XCreatePixmap(display, window, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height),
                                  static_cast<unsigned>(attributes.depth));
    buffer.width = attributes.width;
    buffer.height = attributes.height;
}

// Copies the exposed rectangle, clipped to the pixmap, back into the window.
void copy_rectangle_back(Display* display, Window window, const RetainedBuffer& buffer, int x,
                         int y, int width, int height) {
    // 64-bit sums: an Expose rectangle near the coordinate limits must not wrap.
    int64_t left = x > 0 ? x : 0;
    int64_t top = y > 0 ? y : 0;
    int64_t right = std::min<int64_t>(buffer.width, int64_t{x} + width);
    int64_t bottom = std::min<int64_t>(buffer.height, int64_t{y} + height);
    if (left >= right || top >= bottom) return;
    XCopyArea(display, buffer.pixmap, window, default_gc(display), static_cast<int>(left),
              static_cast<int>(top), static_cast<unsigned>(right - left),
              static_cast<unsigned>(bottom - top), static_cast<int>(left), static_cast<int>(top));
}

}  // namespace

RetainedBuffer& retained_buffer() {
    static RetainedBuffer buffer;
    return buffer;
}

void refresh_retained(Display* display, Window window) {
    RetainedBuffer& buffer = retained_buffer();
    if (active_render_mode() == RenderMode::immediate || !buffer.exposed_once) return;
    XWindowAttributes attributes;
    if (!read_attributes(display, window, attributes) || attributes.map_state != IsViewable) return;
    if (window != buffer.window) {
        buffer.valid = false;
        buffer.window = window;
    }
    if (buffer.pixmap == 0 || buffer.width != attributes.width ||
        buffer.height != attributes.height) {
        replace_pixmap(display, window, attributes, buffer);
    }
    copy_window_into(display, window, buffer);
}

bool present_retained(Display* display, Window window, int x, int y, int width, int height) {
    RetainedBuffer& buffer = retained_buffer();
    buffer.exposed_once = true;
    RenderMode mode = active_render_mode();
    if (mode == RenderMode::immediate) return false;
    XWindowAttributes attributes;
    if (!buffer.valid || buffer.pixmap == 0 || window != buffer.window ||
        !read_attributes(display, window, attributes)) {
        return false;
    }
    if (attributes.width != buffer.width || attributes.height != buffer.height) {
        buffer.valid = false;
        return false;
    }
    if (mode == RenderMode::dirty && width > 0 && height > 0) {
        copy_rectangle_back(display, window, buffer, x, y, width, height);
    } else {
        XCopyArea(display, buffer.pixmap, window, default_gc(display), 0, 0,
                  static_cast<unsigned>(buffer.width), static_cast<unsigned>(buffer.height), 0, 0);
    }
    XFlush(display);
    return true;
}
