// Reading windows back from a real X server and saving them.
// gtest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include <unistd.h>

#include "shot/screenshot.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/shot/png_reader.h"
#include "tests/shot/private_x.h"
#include "tests/shot/x_window.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The capture takes the display lock, which needs thread support from the first Xlib call.
const bool x_threads_ready = XInitThreads() != 0;

// Each test gets its own connection to the server that DISPLAY names and its own directory for the
// files. A test draws into a window, reads it back through capture() and then checks the saved
// file, or that there is none, and the error text.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_threads_ready);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "cannot open the private X display";
        ASSERT_FALSE(dir.empty());
    }
    // TearDown() runs even when an assertion in SetUp() has failed, so display can still be null
    // here.
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    // Holds the display lock for the whole attempt, retries included. Another thread that used
    // this connection meanwhile would block until the capture ended.
    bool capture(Window window, int fallback_width, int fallback_height, const std::string& path,
                 std::string& error) {
        XLockDisplay(display);
        bool written = take_screenshot(display, window, fallback_width, fallback_height, path, error);
        XUnlockDisplay(display);
        return written;
    }
    Display* display = nullptr;
    // temp must be declared before dir, because members are initialised in declaration order and
    // dir takes its value from temp.
    TempDir temp{"lt-capture-test"};
    const std::string dir = temp.name();
};

// ---- Saved pictures ----

TEST_F(Capture, SavesTheWindowAtItsCurrentSizeWithEveryPixel) {
    struct Case {
        const char* name;
        PixelValues (*content)(int width, int height);
    };
    const Case cases[] = {
        {"pattern", pattern_values},
        {"one lit pixel", [](int width, int height) {
             PixelValues values(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
             // Only the lowest bit of the last pixel is set, so a test for a black picture that
             // samples pixels or ignores faint values would wrongly reject this window.
             values.back() = 0x000001;
             return values;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created at one size and resized: the picture follows the window, not the request.
        Window window = create_shown_window(display, 50, 30);
        XResizeWindow(display, window, 64, 40);
        // Makes the server carry out the resize before the painting and the capture start.
        XSync(display, False);
        PixelValues values = c.content(64, 40);
        paint_values(display, window, 64, 40, values);

        std::string path = dir + "/shot.png";
        std::string error;
        // The fallback is the old 50x30 size on purpose: if it won over the real size, the width
        // and height checks below would fail.
        ASSERT_TRUE(capture(window, 50, 30, path, error)) << error;
        DecodedPng decoded = decode_png_file(path);
        ASSERT_TRUE(decoded.ok) << decoded.message;
        EXPECT_EQ(decoded.width, 64u);
        EXPECT_EQ(decoded.height, 40u);
        EXPECT_TRUE(decoded.rgb == values_to_rgb(values)) << "pixels differ";
        XDestroyWindow(display, window);
    }
}

// Checks the conversion alone, on an image built by hand without a server. With the least
// significant byte first, 0x00336699 lies in memory as 99 66 33 00, and the masks must still give
// red 33, green 66, blue 99.
TEST(ImageToRgb, StoresTheChannelsOfA24BitPixelInOrder) {
    std::vector<uint32_t> data = {0x00336699, 0x00FFFFFF, 0x00000000, 0x00010203};
    XImage image{};
    image.width = 2;
    image.height = 2;
    image.format = ZPixmap;
    // The image only borrows the vector's memory, so XDestroyImage, which would free it, must not
    // be called.
    image.data = reinterpret_cast<char*>(data.data());
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = 24;
    image.bytes_per_line = 8;
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF0000;
    image.green_mask = 0xFF00;
    image.blue_mask = 0xFF;
    // XInitImage checks the fields and installs the pixel access functions, so it has to come
    // after they are all set.
    ASSERT_NE(XInitImage(&image), 0);
    EXPECT_EQ(image_to_rgb(&image, 2, 2),
              (std::vector<uint8_t>{0x33, 0x66, 0x99, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 2, 3}));
}

TEST_F(Capture, APictureThatTurnsUpAfterTheFirstAttemptIsSaved) {
    Window window = create_shown_window(display, 40, 30);
    PixelValues values = pattern_values(40, 30);
    // A second connection paints while the capture holds this connection's lock; the first
    // read happens about 300 ms in, so this paint lands before the second one.
    std::thread painter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        Display* other = XOpenDisplay(nullptr);
        // Without a second connection nothing is painted, and the assertion on written reports the
        // failure.
        if (!other) return;
        paint_values(other, window, 40, 30, values);
        XCloseDisplay(other);
    });
    std::string path = dir + "/late.png";
    std::string error;
    bool written = capture(window, 0, 0, path, error);
    // Join before any assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    painter.join();
    ASSERT_TRUE(written) << error;
    DecodedPng decoded = decode_png_file(path);
    ASSERT_TRUE(decoded.ok) << decoded.message;
    EXPECT_TRUE(decoded.rgb == values_to_rgb(values));
}

// ---- Failures ----

TEST_F(Capture, AWindowThatStaysBlackIsNotSaved) {
    Window window = create_shown_window(display, 30, 20);
    std::string path = dir + "/black.png";
    std::string error;
    EXPECT_FALSE(capture(window, 0, 0, path, error));
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_FALSE(fs::exists(path));
}

// Xlib's default error handler exits the process, so merely reaching the checks after each capture
// is part of the test.
TEST_F(Capture, UnreadableWindowsFailWithoutEndingTheProcess) {
    int screen = DefaultScreen(display);
    Window unmapped = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 20, 20, 0, 0,
                                          WhitePixel(display, screen));
    Window shown = create_shown_window(display, 20, 20);
    Window gone = create_shown_window(display, 20, 20);
    XDestroyWindow(display, gone);
    XSync(display, False);
    struct Case {
        const char* name;
        Window window;
        int fallback;
    };
    // The last case supplies a usable size, so a missing size cannot be the reason for its
    // failure; reading the pixels has to fail by itself.
    const Case cases[] = {{"unmapped", unmapped, 0}, {"destroyed", gone, 0}, {"destroyed with fallback", gone, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/none.png";
        std::string error;
        EXPECT_FALSE(capture(c.window, c.fallback, c.fallback, path, error));
        EXPECT_EQ(error, "XGetImage failed");
        EXPECT_FALSE(fs::exists(path));
    }
    // The connection still works afterwards.
    paint_values(display, shown, 20, 20, pattern_values(20, 20));
    std::string error;
    EXPECT_TRUE(capture(shown, 0, 0, dir + "/after.png", error)) << error;
}

TEST_F(Capture, AnUnwritablePathGivesTheWritersMessage) {
    Window window = create_shown_window(display, 20, 20);
    // The window needs visible content, or the capture would end with the solid black error before
    // it reached the writer.
    paint_values(display, window, 20, 20, pattern_values(20, 20));
    // A regular file stands where the path needs a directory, so the picture cannot be created
    // below it.
    std::ofstream(dir + "/plain") << "x";
    std::string path = dir + "/plain/a.png";
    std::string error;
    EXPECT_FALSE(capture(window, 0, 0, path, error));
    EXPECT_EQ(error, "cannot write screenshot " + path);
}

}  // namespace
