#pragma once
// Test helpers: a connection to the test X server, pixmaps filled with a known colour, and
// read-back of their pixels as 0xRRGGBB words.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "toolkit/style.h"

struct XSession {
    Display* display = nullptr;
    int screen = 0;
    GC gc = nullptr;
    std::vector<Pixmap> pixmaps;

    bool open(const char* name = nullptr) {
        display = XOpenDisplay(name);
        if (display == nullptr) return false;
        screen = DefaultScreen(display);
        gc = DefaultGC(display, screen);
        return true;
    }
    // The caches key by connection; a later connection may reuse this one's address.
    static void forget_cached_resources() {
        colour_cache().entries.clear();
        font_cache().entries.clear();
        text_width_cache().entries.clear();
    }

    void close() {
        if (display == nullptr) return;
        forget_cached_resources();
        for (Pixmap p : pixmaps) XFreePixmap(display, p);
        XCloseDisplay(display);
        display = nullptr;
    }

    static uint32_t rgb(int r, int g, int b) {
        return static_cast<uint32_t>(r << 16 | g << 8 | b);
    }

    Pixmap pixmap(int w, int h, uint32_t background) {
        Pixmap p = XCreatePixmap(display, RootWindow(display, screen), static_cast<unsigned>(w),
                                 static_cast<unsigned>(h),
                                 static_cast<unsigned>(DefaultDepth(display, screen)));
        XSetForeground(display, gc, background);
        XFillRectangle(display, p, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
        pixmaps.push_back(p);
        return p;
    }

    // Pixels row by row, 0xRRGGBB on a 24-bit TrueColor screen.
    std::vector<uint32_t> read(Drawable d, int x, int y, int w, int h) {
        XImage* image = XGetImage(display, d, x, y, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        std::vector<uint32_t> out;
        if (image == nullptr) return out;
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) {
                out.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
            }
        }
        XDestroyImage(image);
        return out;
    }

    uint32_t at(Drawable d, int x, int y) { return read(d, x, y, 1, 1).at(0); }
};

// Opens the server named by DISPLAY (the test runner starts a private Xvfb).
class XTest : public ::testing::Test {
protected:
    XSession x;
    void SetUp() override {
        ASSERT_TRUE(x.open()) << "no X server; run the tests through tests/run-with-xvfb.sh";
        ASSERT_EQ(DefaultDepth(x.display, x.screen), 24);
    }
    void TearDown() override { x.close(); }
};
