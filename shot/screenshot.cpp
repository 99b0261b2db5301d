/*
 * Reads a window's pixels back over Xlib and passes them to the PNG writer as packed RGB.
 * take_screenshot installs the temporary error handler, settles the size, then repeats
 * capture_once until a picture has some non-black byte or the attempts run out. The handler in
 * place before is kept in one file-level variable, so only one CaptureErrorScope may be alive at a
 * time.
 */
#include "shot/screenshot.h"

#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "shot/png.h"

namespace {

constexpr int settle_milliseconds = 300;
constexpr int captures_max = 3;

// ---- X errors of the capture's own requests ----

// While a capture runs, errors of its own read requests mark the capture as failed; the
// calling request then returns no result. Other errors keep their previous handling.
XErrorHandler previous_error_handler = nullptr;

bool is_capture_request(unsigned char request_code) {
    return request_code == X_GetImage || request_code == X_GetWindowAttributes ||
           request_code == X_GetGeometry;
}

// Returning 0 lets the failed Xlib call come back to its caller with a null or zero result, which
// take_screenshot then tests. Xlib ignores the value returned here.
int capture_error_handler(Display* display, XErrorEvent* event) {
    if (is_capture_request(event->request_code)) return 0;
    return previous_error_handler ? previous_error_handler(display, event) : 0;
}

// The destructor puts the old handler back on every return path. Copying is deleted because a copy
// would restore it a second time.
struct CaptureErrorScope {
    CaptureErrorScope() { previous_error_handler = XSetErrorHandler(capture_error_handler); }
    ~CaptureErrorScope() { XSetErrorHandler(previous_error_handler); }
    CaptureErrorScope(const CaptureErrorScope&) = delete;
    CaptureErrorScope& operator=(const CaptureErrorScope&) = delete;
};

// ---- One attempt ----

void sleep_milliseconds(int milliseconds) {
    timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the unslept time in `remaining`, so the
    // loop waits only for the rest.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {}
}

bool is_solid_black(const std::vector<uint8_t>& rgb) {
    return std::all_of(rgb.begin(), rgb.end(), [](uint8_t byte) { return byte == 0; });
}

// Syncs, waits, reads the window and converts it; false when the server sent no image.
bool capture_once(Display* display, Window window, int width, int height, std::vector<uint8_t>& rgb) {
    // XSync makes the server process the drawing requests already queued; False keeps pending
    // events in the queue.
    XSync(display, False);
    sleep_milliseconds(settle_milliseconds);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return false;
    rgb = image_to_rgb(image, width, height);
    // Frees the pixel data too, so the conversion has to come first.
    XDestroyImage(image);
    return true;
}

}  // namespace

// ---- Pixel conversion ----

std::vector<uint8_t> image_to_rgb(XImage* image, int width, int height) {
    // Widening before multiplying keeps the byte count out of int arithmetic; 800 x 600 needs
    // 1,440,000 bytes.
    std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
    uint8_t* out = rgb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned long value = XGetPixel(image, x, y);
            *out++ = static_cast<uint8_t>(value >> 16);
            *out++ = static_cast<uint8_t>(value >> 8);
            *out++ = static_cast<uint8_t>(value);
        }
    }
    return rgb;
}

// ---- Capture ----

bool take_screenshot(Display* display, Window window, int fallback_width, int fallback_height,
                     const std::string& path, std::string& error) {
    CaptureErrorScope error_scope;
    int width = fallback_width, height = fallback_height;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes)) {
        width = attributes.width;
        height = attributes.height;
    }
    if (width <= 0 || height <= 0) {
        // The server refuses an empty image request; answer as it would.
        error = "XGetImage failed";
        return false;
    }
    std::vector<uint8_t> rgb;
    for (int attempt = 1; attempt <= captures_max; ++attempt) {
        if (!capture_once(display, window, width, height, rgb)) {
            error = "XGetImage failed";
            return false;
        }
        if (!is_solid_black(rgb)) break;
    }
    // Tested again because the loop ends both on a usable picture and after the last black one.
    if (is_solid_black(rgb)) {
        error = "screenshot is solid black after retries";
        return false;
    }
    return write_png(path, width, height, rgb, error);
}
