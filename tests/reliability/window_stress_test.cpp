// The real window under a storm of input on a private Xvfb: thousands of random presses, drags,
// keys, exposes and resizes through XTest and the real event loop, then a normal close. In the
// sanitizer build any memory fault or leak in the program ends it with a report and a non-zero
// status, which fails the test.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <random>

#include "tests/gui/x_session.h"

namespace {

const std::string title = "linetally - suite_tileset";

class WindowStress : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(server_.name().empty()) << "no Xvfb"; }

    std::unique_ptr<xtest::Child> launch(const std::vector<std::string>& args,
                                         std::optional<std::string> no_cache = std::nullopt) {
        std::map<std::string, std::optional<std::string>> env = {
            {"DISPLAY", server_.name()},        {"PLAINKIT_THEME", std::nullopt},
            {"PLAINKIT_RENDER_MODE", "dirty"},  {"PLAINKIT_NO_CACHE", no_cache},
            {"LINETALLY_TRACE_REPAINT", "1"}};
        return std::make_unique<xtest::Child>(LINETALLY_BIN, xtest::ChildOptions{args, env});
    }

    xtest::XServer server_;
};

const KeySym storm_keys[] = {XK_a, XK_z, XK_0, XK_9, XK_space, XK_period, XK_slash, XK_BackSpace, XK_Delete,
                             XK_Left, XK_Right, XK_Up, XK_Down, XK_Home, XK_End, XK_Page_Up, XK_Page_Down,
                             XK_Tab, XK_Return, XK_Escape};

// One random user action; the fixed seed makes every run the same storm.
void random_action(xtest::Driver& driver, Window window, std::mt19937& rng, int width, int height) {
    Display* display = driver.display();
    int x = static_cast<int>(rng() % static_cast<unsigned>(width));
    int y = static_cast<int>(rng() % static_cast<unsigned>(height));
    switch (rng() % 10) {
        case 0:
        case 1:
        case 2:  // press and release, any of three buttons, a few times over for double clicks
            driver.pointer_to(window, x, y);
            for (unsigned n = 0, times = 1 + static_cast<unsigned>(rng() % 3); n < times; ++n) {
                unsigned button = 1 + static_cast<unsigned>(rng() % 3);
                XTestFakeButtonEvent(display, button, True, 0);
                XTestFakeButtonEvent(display, button, False, 0);
            }
            break;
        case 3:  // a drag across the window
            driver.pointer_to(window, x, y);
            XTestFakeButtonEvent(display, 1, True, 0);
            for (int step = 0; step < 6; ++step)
                driver.pointer_to(window, static_cast<int>(rng() % static_cast<unsigned>(width)), y);
            XTestFakeButtonEvent(display, 1, False, 0);
            break;
        case 4: {  // expose: cover part of the window for a moment
            Window cover = driver.cover(x, y, 1 + static_cast<int>(rng() % 300), 1 + static_cast<int>(rng() % 200));
            driver.uncover(cover);
            break;
        }
        case 5:  // resize, smaller or larger than the layout
            XResizeWindow(display, window, 100 + static_cast<unsigned>(rng() % 900),
                          80 + static_cast<unsigned>(rng() % 700));
            break;
        default:
            driver.key(storm_keys[rng() % std::size(storm_keys)]);
    }
}

// With the caches switched off the Styles alone hold the fonts; they must not be lost at exit.
class WindowStorm : public WindowStress, public testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(WindowStorm, ThousandsOfRandomEventsThenACleanClose) {
    auto app = launch({}, GetParam());
    xtest::Driver driver(server_.name());
    ASSERT_NE(driver.display(), nullptr);
    Window window = driver.find_window(title);
    ASSERT_NE(window, 0u) << app->err();
    std::mt19937 rng(424242);
    for (int action = 0; action < 2500; ++action) {
        random_action(driver, window, rng, 760, 560);
        if (action % 100 == 0) XSync(driver.display(), False);
    }
    XResizeWindow(driver.display(), window, 760, 560);
    driver.send_delete(window);
    EXPECT_EQ(app->wait_exit(180000), 0) << app->err().substr(0, 4000);
    // The storm really went through the event loop: most actions were taken and repainted.
    EXPECT_GT(app->repaints(), 500);
}

INSTANTIATE_TEST_SUITE_P(CacheSwitch, WindowStorm, testing::Values(std::nullopt, std::optional<std::string>("1")),
                         [](const auto& case_info) { return case_info.param ? std::string("NoCache") : std::string("Cached"); });

TEST_F(WindowStress, CloseDuringTheScreenshotWaitExitsZero) {
    char name[] = "/tmp/linetally-stress-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string png = std::string(name) + "/shot.png";
    auto app = launch({"--screenshot", png});
    xtest::Driver driver(server_.name());
    ASSERT_NE(driver.display(), nullptr);
    Window window = driver.find_window(title);
    ASSERT_NE(window, 0u) << app->err();
    driver.click(window, 300, 28);
    driver.send_delete(window);
    EXPECT_EQ(app->wait_exit(), 0) << app->err();
    std::remove(png.c_str());
    rmdir(name);
}

}  // namespace
