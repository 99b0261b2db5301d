// The retained snapshot on a real X server: when it is taken, what an Expose copies back in
// each render mode, and when it is refused so that the caller repaints.
// gtest goes first: the Xlib macros (None, Bool, ...) would clash with its names.
#include <gtest/gtest.h>

#include "toolkit/repaint.h"

#include "tests/gui/x_session.h"
#include "toolkit/settings.h"

namespace {

// Handed to the server as raw pixel values and compared with the low 24 bits that at() reads back.
constexpr uint32_t red = 0xFF0000, blue = 0x0000FF, green = 0x00FF00;

// The snapshot and the render mode are reached through global accessors and outlive a test, so
// SetUp puts both into a known state. Each test has its own server, connection and 200 by 100
// window.
class Snapshot : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.name().empty()) << "no Xvfb";
        display_ = XOpenDisplay(server_.name().c_str());
        ASSERT_NE(display_, nullptr);
        window_ = make_window(200, 100);
        // A pixmap id left by an earlier test would belong to a connection that is already closed.
        retained_buffer() = RetainedBuffer{};
        active_render_mode() = RenderMode::retained;
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early, hence the null check. The server_ member is
        // destroyed later, so the server outlives the connection.
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    Window make_window(int width, int height) {
        int screen = DefaultScreen(display_);
        Window w = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                       static_cast<unsigned>(width), static_cast<unsigned>(height),
                                       0, BlackPixel(display_, screen), WhitePixel(display_, screen));
        // Must come before the mapping, otherwise the first Expose is not reported and the wait
        // below never ends.
        XSelectInput(display_, w, ExposureMask);
        XMapWindow(display_, w);
        XEvent event;
        // Waits until the window is visible, since drawing into an unmapped window is lost. This
        // also takes the Expose off the queue, so the tests call present_retained themselves.
        XWindowEvent(display_, w, ExposureMask, &event);
        return w;
    }
    void fill(Window w, uint32_t rgb) {
        GC gc = DefaultGC(display_, DefaultScreen(display_));
        XSetForeground(display_, gc, rgb);
        // Larger than any window used here; the server clips the rectangle to the window.
        XFillRectangle(display_, w, gc, 0, 0, 1000, 1000);
        XSync(display_, False);
    }
    uint32_t at(Window w, int x, int y) {
        XSync(display_, False);
        // The window must be viewable and the pixel inside it, or the server answers XGetImage
        // with an error.
        XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }
    // The window painted red, snapshotted after the first Expose, then painted blue: whatever
    // red reappears was copied back from the snapshot.
    void snapshot_red_then_paint_blue() {
        // Refused because there is no snapshot yet, but the call records the first Expose, without
        // which refresh_retained takes nothing.
        EXPECT_FALSE(present_retained(display_, window_, 0, 0, 200, 100));
        fill(window_, red);
        refresh_retained(display_, window_);
        ASSERT_TRUE(retained_buffer().valid);
        fill(window_, blue);
    }

    xtest::XServer server_;
    Display* display_ = nullptr;
    Window window_ = 0;
};

TEST_F(Snapshot, NoneIsTakenBeforeTheFirstExposeOrInImmediateMode) {
    for (RenderMode mode : {RenderMode::immediate, RenderMode::dirty, RenderMode::retained}) {
        retained_buffer() = RetainedBuffer{};
        active_render_mode() = mode;
        // No Expose has been recorded since the reset, so this call must leave the pixmap unset in
        // all three modes.
        refresh_retained(display_, window_);
        EXPECT_EQ(retained_buffer().pixmap, 0u);
        EXPECT_FALSE(present_retained(display_, window_, 0, 0, 200, 100));  // nothing to copy
        EXPECT_TRUE(retained_buffer().exposed_once);
        refresh_retained(display_, window_);
        // The same call as before, now after an Expose: dirty and retained mode create a pixmap,
        // immediate mode still does not.
        EXPECT_EQ(retained_buffer().pixmap != 0, mode != RenderMode::immediate);
        // The condition constrains immediate mode only, where the window must always be repainted
        // by the caller.
        EXPECT_FALSE(present_retained(display_, window_, 0, 0, 200, 100) &&
                     mode == RenderMode::immediate);
    }
}

TEST_F(Snapshot, FirstSnapshotHasTheWindowsSizeAndContents) {
    snapshot_red_then_paint_blue();
    const RetainedBuffer& buffer = retained_buffer();
    EXPECT_EQ(buffer.width, 200);
    EXPECT_EQ(buffer.height, 100);
    EXPECT_EQ(buffer.window, window_);
    // A rectangle of size zero stands for the whole window, so both opposite corners must turn red
    // again.
    EXPECT_TRUE(present_retained(display_, window_, 0, 0, 0, 0));
    EXPECT_EQ(at(window_, 0, 0), red);
    EXPECT_EQ(at(window_, 199, 99), red);
}

TEST_F(Snapshot, DirtyModeCopiesOnlyTheExposedRectangleClippedToThePixmap) {
    active_render_mode() = RenderMode::dirty;
    snapshot_red_then_paint_blue();
    // Covers x 10 to 39 and y 20 to 59, so column 40 and row 60 are the first that must stay blue.
    ASSERT_TRUE(present_retained(display_, window_, 10, 20, 30, 40));
    EXPECT_EQ(at(window_, 10, 20), red);
    EXPECT_EQ(at(window_, 39, 59), red);
    EXPECT_EQ(at(window_, 40, 59), blue);
    EXPECT_EQ(at(window_, 39, 60), blue);
    EXPECT_EQ(at(window_, 9, 20), blue);

    fill(window_, blue);
    // Clipped to x 0 to 199 and y 90 to 99, which leaves the bottom ten rows.
    ASSERT_TRUE(present_retained(display_, window_, -50, 90, 1000, 1000));  // partly outside
    EXPECT_EQ(at(window_, 0, 90), red);
    EXPECT_EQ(at(window_, 199, 99), red);
    EXPECT_EQ(at(window_, 0, 89), blue);

    fill(window_, blue);
    // Still reports success: the snapshot is valid and there is just nothing to copy, so the
    // caller need not repaint.
    EXPECT_TRUE(present_retained(display_, window_, 300, 300, 10, 10));  // wholly outside
    EXPECT_EQ(at(window_, 199, 99), blue);
}

TEST_F(Snapshot, EmptyRectangleInDirtyModeAndAnyRectangleInRetainedModeCopyEverything) {
    struct Case { RenderMode mode; int x, y, width, height; };
    // One side of zero is enough to make a dirty rectangle count as empty. Retained mode ignores
    // the rectangle altogether.
    const Case cases[] = {
        {RenderMode::dirty, 10, 10, 0, 20},
        {RenderMode::dirty, 10, 10, 20, 0},
        {RenderMode::retained, 10, 10, 5, 5},
        {RenderMode::retained, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        retained_buffer() = RetainedBuffer{};
        active_render_mode() = c.mode;
        snapshot_red_then_paint_blue();
        ASSERT_TRUE(present_retained(display_, window_, c.x, c.y, c.width, c.height));
        EXPECT_EQ(at(window_, 0, 0), red) << "mode " << static_cast<int>(c.mode);
        // Lies outside all four rectangles, so red here means that the whole snapshot was copied.
        EXPECT_EQ(at(window_, 150, 80), red) << "mode " << static_cast<int>(c.mode);
    }
}

TEST_F(Snapshot, ResizeInvalidatesAndTheNextRefreshTakesANewSize) {
    snapshot_red_then_paint_blue();
    XResizeWindow(display_, window_, 260, 120);
    XSync(display_, False);
    // The snapshot is 200 by 100 and the window now 260 by 120. The mismatch is noticed here and
    // also clears the valid flag.
    EXPECT_FALSE(present_retained(display_, window_, 0, 0, 260, 120));
    EXPECT_FALSE(retained_buffer().valid);
    EXPECT_NE(at(window_, 10, 10), red);  // stale contents were not copied
    fill(window_, green);
    refresh_retained(display_, window_);
    EXPECT_EQ(retained_buffer().width, 260);
    EXPECT_EQ(retained_buffer().height, 120);
    fill(window_, blue);
    ASSERT_TRUE(present_retained(display_, window_, 0, 0, 0, 0));
    // The far corner lies outside the old size, so green here proves that the new pixmap covers
    // the enlarged window.
    EXPECT_EQ(at(window_, 259, 119), green);
}

TEST_F(Snapshot, AnotherWindowIsRefusedUntilItsOwnSnapshotIsTaken) {
    snapshot_red_then_paint_blue();
    Window other = make_window(200, 100);
    fill(other, blue);
    // Equal size is not enough; the snapshot also remembers which window it was taken from.
    EXPECT_FALSE(present_retained(display_, other, 0, 0, 200, 100));
    EXPECT_EQ(at(other, 5, 5), blue);
    fill(other, green);
    refresh_retained(display_, other);  // same size: the pixmap is reused for the new window
    EXPECT_EQ(retained_buffer().window, other);
    // There is a single buffer, so the snapshot for the second window displaces that of the first.
    EXPECT_FALSE(present_retained(display_, window_, 0, 0, 200, 100));
    fill(other, blue);
    ASSERT_TRUE(present_retained(display_, other, 0, 0, 200, 100));
    EXPECT_EQ(at(other, 5, 5), green);
}

TEST_F(Snapshot, AWindowPartlyHiddenByAnotherGivesNoValidSnapshot) {
    snapshot_red_then_paint_blue();
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving or decorating the cover, so it lies exactly over x 50 to
    // 89 and y 20 to 59.
    attributes.override_redirect = True;
    Window cover = XCreateWindow(display_, DefaultRootWindow(display_), 50, 20, 40, 40, 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                 &attributes);
    XMapRaised(display_, cover);
    XSync(display_, False);
    // The red snapshot was valid until now; a failed refresh must withdraw it and not leave old
    // contents in use.
    refresh_retained(display_, window_);  // the hidden square cannot be copied
    EXPECT_FALSE(retained_buffer().valid);
    EXPECT_FALSE(present_retained(display_, window_, 50, 20, 40, 40));

    XDestroyWindow(display_, cover);
    // Repaints the uncovered square as well, so that the next snapshot is green throughout.
    fill(window_, green);
    refresh_retained(display_, window_);
    EXPECT_TRUE(retained_buffer().valid);
    fill(window_, blue);
    ASSERT_TRUE(present_retained(display_, window_, 0, 0, 0, 0));
    // Inside the square that was hidden before, which shows that this part was captured too.
    EXPECT_EQ(at(window_, 60, 30), green);
}

TEST_F(Snapshot, AnUnmappedWindowIsNotSnapshotted) {
    // Records the first Expose, so that the refusal below can only come from the window being
    // unmapped.
    EXPECT_FALSE(present_retained(display_, window_, 0, 0, 200, 100));
    XUnmapWindow(display_, window_);
    XSync(display_, False);
    refresh_retained(display_, window_);
    EXPECT_EQ(retained_buffer().pixmap, 0u);
    EXPECT_FALSE(retained_buffer().valid);
}

}  // namespace
