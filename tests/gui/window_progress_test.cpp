// A long Count in the real window on a private X server: the file is a FIFO that the test
// feeds slowly, so the count lasts as long as the test wants. The status label shows progress,
// Exposes are answered, the close request ends the program, other input waits for the count,
// and what the window shows at the end is what a quick count shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/gui/x_session.h"

namespace {

const std::string title = "linetally - suite_tileset";
const std::string mock_out = "      3  apple\n      2  banana\n      1  Apple\nexample counts for example.txt\n";
const std::string rows = "      3  apple\n      2  banana\n      1  Apple\n";
const std::string summary = "linetally: 3 distinct line(s) in 6 total line(s)\n";

// Points inside the widgets, in window coordinates.
constexpr int file_x = 300, file_y = 28;
constexpr int count_x = 110, selftest_x = 325, button_y = 113;
// The status label's strip, and a part of the text view below it.
constexpr int strip_x = 20, strip_y = 140, strip_width = 720, strip_height = 22;
constexpr int view_x = 40, view_y = 200, view_width = 400, view_height = 200;

class CountProgressWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.name().empty()) << "no Xvfb";
        char name[] = "/tmp/linetally-progress-gui-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        fifo_ = dir_ + "/slow.log";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    }
    void TearDown() override {
        if (feeder_ >= 0) close(feeder_);
        app_.reset();
        std::filesystem::remove_all(dir_);
    }

    void launch(const std::string& render_mode = "retained") {
        std::map<std::string, std::optional<std::string>> env = {
            {"DISPLAY", server_.name()},        {"LINETALLY_TRACE_REPAINT", "1"},
            {"PLAINKIT_THEME", std::nullopt},   {"PLAINKIT_RENDER_MODE", render_mode},
            {"PLAINKIT_ROUNDED", std::nullopt}, {"PLAINKIT_NO_CACHE", std::nullopt}};
        app_ = std::make_unique<xtest::Child>(LINETALLY_BIN, xtest::ChildOptions{{}, env});
        driver_ = std::make_unique<xtest::Driver>(server_.name());
        ASSERT_NE(driver_->display(), nullptr);
        window_ = driver_->find_window(title);
        ASSERT_NE(window_, 0u) << app_->err();
        ASSERT_TRUE(app_->wait_repaints(2)) << app_->err();
        // The FIFO's path in the file field.
        int before = app_->repaints();
        driver_->click(window_, file_x, file_y);
        driver_->type(fifo_);
        ASSERT_TRUE(app_->wait_repaints(before + 2 + static_cast<int>(fifo_.size())));
    }

    // Opens the FIFO for writing (and reading, so the open never waits for the program) and
    // starts the Count on it with the first bytes already waiting.
    void start_count(const std::string& first_bytes) {
        feeder_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(feeder_, 0);
        feed(first_bytes);
        driver_->click(window_, count_x, button_y);
    }
    void feed(const std::string& bytes) {
        ASSERT_EQ(write(feeder_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the program has read all that was fed, then closes the FIFO: its count ends.
    void end_count() {
        auto all_read = [&] {
            int pending = 0;
            return ioctl(feeder_, FIONREAD, &pending) == 0 && pending == 0;
        };
        int64_t deadline = xtest::now_ms() + xtest::wait_limit_ms;
        while (!all_read() && xtest::now_ms() < deadline) app_->wait_until(all_read, 5);
        ASSERT_TRUE(all_read());
        close(feeder_);
        feeder_ = -1;
    }
    bool wait_progress(const std::string& label_text) {
        return app_->wait_err("trace: progress " + label_text + "\n");
    }
    int exposes() const { return app_->copied_exposes() + app_->repainted_exposes(); }

    // Covers a part of the window with another one and takes it away again.
    void cover_and_uncover(int x, int y, int width, int height) {
        int root_x = 0, root_y = 0;
        Window child;
        XTranslateCoordinates(driver_->display(), window_, driver_->root(), x, y, &root_x,
                              &root_y, &child);
        Window cover = driver_->cover(root_x, root_y, width, height);
        driver_->uncover(cover);
    }
    std::vector<uint32_t> strip() {
        return driver_->pixels(window_, strip_x, strip_y, strip_width, strip_height);
    }

    xtest::XServer server_;
    std::unique_ptr<xtest::Child> app_;
    std::unique_ptr<xtest::Driver> driver_;
    Window window_ = 0;
    std::string dir_, fifo_;
    int feeder_ = -1;
};

TEST_F(CountProgressWindow, TheStatusLabelShowsProgressAndTheEndLooksLikeAQuickCount) {
    launch();
    std::vector<uint32_t> launch_strip = strip();
    start_count("apple\n");
    ASSERT_TRUE(wait_progress("counting: 6 B")) << app_->err();
    std::vector<uint32_t> first_strip = strip();
    EXPECT_NE(first_strip, launch_strip);
    feed("banana\napple\n");
    ASSERT_TRUE(wait_progress("counting: 19 B")) << app_->err();
    EXPECT_NE(strip(), first_strip);
    feed("Apple\nbanana\napple\n");
    ASSERT_TRUE(wait_progress("counting: 38 B")) << app_->err();
    EXPECT_EQ(app_->out(), mock_out) << "the count has not ended yet";
    int repaints = app_->repaints();
    end_count();
    ASSERT_TRUE(app_->wait_out(mock_out + rows));
    ASSERT_TRUE(app_->wait_err(summary + "trace: repaint "));
    ASSERT_TRUE(app_->wait_repaints(repaints + 2));  // the action's repaint, then the loop's
    std::vector<uint32_t> slow_end = driver_->pixels(window_, 0, 0, 760, 560);

    // The same count from a regular file at the same path: it ends at once, shows no
    // progress, and leaves the very same window.
    std::filesystem::remove(fifo_);
    std::ofstream(fifo_, std::ios::binary) << "apple\nbanana\napple\nApple\nbanana\napple\n";
    std::size_t err_before = app_->err().size();
    repaints = app_->repaints();
    driver_->click(window_, count_x, button_y);
    ASSERT_TRUE(app_->wait_out(mock_out + rows + rows));
    ASSERT_TRUE(app_->wait_repaints(repaints + 3));  // press, the action's, the loop's
    std::string quick_err = app_->err().substr(err_before);
    EXPECT_EQ(quick_err.find("trace: progress"), std::string::npos) << quick_err;
    EXPECT_NE(quick_err.find(summary), std::string::npos) << quick_err;
    EXPECT_EQ(driver_->pixels(window_, 0, 0, 760, 560), slow_end);
    driver_->send_delete(window_);
    EXPECT_EQ(app_->wait_exit(), 0);
}

struct ExposeCase {
    const char* mode;
    const char* answer;  // the last word of the expose trace
};

class ExposeDuringCount : public CountProgressWindow,
                          public testing::WithParamInterface<ExposeCase> {};

TEST_P(ExposeDuringCount, AnUncoveredPartIsDrawnAgainWhileTheCountRuns) {
    launch(GetParam().mode);
    start_count("apple\n");
    ASSERT_TRUE(wait_progress("counting: 6 B")) << app_->err();
    std::vector<uint32_t> before = driver_->pixels(window_, view_x, view_y, view_width, view_height);
    std::vector<uint32_t> strip_before = strip();
    int answered = exposes();
    cover_and_uncover(view_x, strip_y, view_width, view_y + view_height - strip_y);
    ASSERT_TRUE(app_->wait_until([&] { return exposes() > answered; })) << app_->err();
    std::string last_expose = app_->err().substr(app_->err().rfind("trace: expose "));
    EXPECT_NE(last_expose.find(std::string(" ") + GetParam().answer + "\n"), std::string::npos)
        << last_expose;
    // The status label is drawn again over what the snapshot holds: it still shows progress.
    ASSERT_TRUE(app_->wait_until([&] { return strip() == strip_before; })) << app_->err();
    EXPECT_EQ(driver_->pixels(window_, view_x, view_y, view_width, view_height), before);
    EXPECT_EQ(app_->out(), mock_out) << "the count has not ended yet";

    feed("banana\napple\nApple\nbanana\napple\n");
    end_count();
    ASSERT_TRUE(app_->wait_out(mock_out + rows));
    driver_->send_delete(window_);
    EXPECT_EQ(app_->wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(RenderModes, ExposeDuringCount,
                         testing::Values(ExposeCase{"retained", "copied"},
                                         ExposeCase{"dirty", "copied"},
                                         ExposeCase{"immediate", "repaint"}),
                         [](const testing::TestParamInfo<ExposeCase>& param_info) {
                             return std::string(param_info.param.mode);
                         });

TEST_F(CountProgressWindow, DeleteWindowDuringTheCountEndsTheProgramWithStatusZero) {
    launch();
    start_count("apple\n");
    ASSERT_TRUE(wait_progress("counting: 6 B")) << app_->err();
    driver_->send_delete(window_);
    EXPECT_EQ(app_->wait_exit(), 0);  // the FIFO is still open: the count never ended
    EXPECT_EQ(app_->out(), mock_out);
}

TEST_F(CountProgressWindow, OtherInputDuringTheCountWaitsForItsEnd) {
    launch();
    start_count("apple\n");
    ASSERT_TRUE(wait_progress("counting: 6 B")) << app_->err();
    driver_->click(window_, selftest_x, button_y);
    feed("banana\napple\n");
    ASSERT_TRUE(wait_progress("counting: 19 B")) << app_->err();
    EXPECT_EQ(app_->out(), mock_out) << "the self-test ran during the count";
    feed("Apple\nbanana\napple\n");
    end_count();
    ASSERT_TRUE(app_->wait_out(mock_out + rows + "linetally selftest: PASS\n")) << app_->out();
    driver_->send_delete(window_);
    EXPECT_EQ(app_->wait_exit(), 0);
}

}  // namespace
