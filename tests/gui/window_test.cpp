// The real program on a private X server, driven through XTest like a user would: the window's
// properties, every action with its console echo, bad input, the wheel over the text view, the
// pixels the layout fixes, and how each render mode answers an Expose.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/gui/x_session.h"
#include "toolkit/style.h"
#include "toolkit/theme.h"

namespace {

const std::string title = "linetally - suite_tileset";
const std::string sample = "apple\nbanana\napple\nApple\nbanana\napple\n";
const std::string mock_out = "      3  apple\n      2  banana\n      1  Apple\nexample counts for example.txt\n";
const std::string summary = "linetally: 3 distinct line(s) in 6 total line(s)\n";

// Points inside the widgets, in window coordinates.
constexpr int file_x = 300, file_y = 28;
constexpr int top_x = 140, top_y = 66;
constexpr int ignore_case_x = 418, sort_alpha_x = 583, box_y = 66;
constexpr int count_x = 110, selftest_x = 325, example_x = 595, button_y = 113;

uint32_t pack(Rgb32 c) { return static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b); }

// Standard error without the repaint trace.
std::string plain_err(const std::string& err) {
    std::string kept;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 7, "trace: ") != 0) kept.append(err, at, end - at);
        at = end;
    }
    return kept;
}

class GuiWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.name().empty()) << "no Xvfb";
        char name[] = "/tmp/linetally-gui-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        for (char& c : dir_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        app_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Starts the program and waits for the launch paint and the answer to the first Expose.
    void launch(const std::vector<std::string>& args = {},
                std::map<std::string, std::optional<std::string>> env = {}) {
        std::map<std::string, std::optional<std::string>> full = {
            {"DISPLAY", server_.name()},        {"LINETALLY_TRACE_REPAINT", "1"},
            {"PLAINKIT_THEME", std::nullopt},   {"PLAINKIT_RENDER_MODE", std::nullopt},
            {"PLAINKIT_ROUNDED", std::nullopt}, {"PLAINKIT_NO_CACHE", std::nullopt}};
        for (auto& [k, v] : env) full[k] = v;
        app_ = std::make_unique<xtest::Child>(LINETALLY_BIN, xtest::ChildOptions{args, full});
        driver_ = std::make_unique<xtest::Driver>(server_.name());
        ASSERT_NE(driver_->display(), nullptr);
        window_ = driver_->find_window(title);
        ASSERT_NE(window_, 0u) << "stdout: " << app_->out() << "\nstderr: " << app_->err();
        ASSERT_TRUE(app_->wait_repaints(2)) << app_->err();
    }
    int close_window() {
        driver_->send_delete(window_);
        int status = app_->wait_exit();
        if (status != 0) std::fprintf(stderr, "program stderr:\n%s", plain_err(app_->err()).c_str());
        return status;
    }
    std::string write(const std::string& file, const std::string& content) {
        std::string path = dir_ + "/" + file;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Clicks and waits until the program has echoed `expected` on standard output.
    void click_and_wait_out(int x, int y, const std::string& expected) {
        std::size_t before = app_->out().size();
        driver_->click(window_, x, y);
        ASSERT_TRUE(app_->wait_until([&] {
            return app_->out().find(expected, before) != std::string::npos;
        })) << "waiting for [" << expected << "], stdout: " << app_->out();
    }
    void click_and_wait_repaint(int x, int y, unsigned button = 1) {
        int before = app_->repaints();
        driver_->click(window_, x, y, button);
        ASSERT_TRUE(app_->wait_repaints(before + 2));  // press and release both repaint
    }
    // Returns once the program has handled every event sent before: a small Expose is queued
    // behind them, and its trace line comes after theirs.
    void settle() {
        int answered = app_->copied_exposes() + app_->repainted_exposes();
        int root_x = 0, root_y = 0;
        Window child;
        XTranslateCoordinates(driver_->display(), window_, driver_->root(), 750, 550, &root_x,
                              &root_y, &child);
        Window cover = driver_->cover(root_x, root_y, 4, 4);
        driver_->uncover(cover);
        ASSERT_TRUE(app_->wait_until([&] {
            return app_->copied_exposes() + app_->repainted_exposes() > answered;
        }));
    }
    void type_into_file_field(const std::string& text) {
        click_and_wait_repaint(file_x, file_y);
        int before = app_->repaints();
        driver_->type(text);
        ASSERT_TRUE(app_->wait_repaints(before + static_cast<int>(text.size())));
    }

    xtest::XServer server_;
    std::unique_ptr<xtest::Child> app_;
    std::unique_ptr<xtest::Driver> driver_;
    Window window_ = 0;
    std::string dir_;
};

TEST_F(GuiWindow, LaunchShowsTheExampleAndDeleteWindowClosesWithStatusZero) {
    launch();
    Display* d = driver_->display();

    Window root;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(d, window_, &root, &x, &y, &width, &height, &border, &depth));
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(width, 760u);
    EXPECT_EQ(height, 560u);
    EXPECT_EQ(border, 1u);

    Atom* protocols = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(d, window_, &protocols, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(protocols[0], XInternAtom(d, "WM_DELETE_WINDOW", False));
    XFree(protocols);

    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(d, window_, &attributes));
    EXPECT_EQ(attributes.all_event_masks, 0x2804DL);  // the test selects nothing there

    EXPECT_EQ(app_->out(), mock_out);
    EXPECT_EQ(plain_err(app_->err()), summary);

    // A client message that is not the delete request is ignored.
    XEvent other{};
    other.xclient.type = ClientMessage;
    other.xclient.window = window_;
    other.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    other.xclient.format = 32;
    other.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_TAKE_FOCUS", False));
    XSendEvent(d, window_, False, NoEventMask, &other);
    XSync(d, False);
    click_and_wait_out(selftest_x, button_y, "linetally selftest: PASS\n");

    EXPECT_EQ(close_window(), 0);
}

TEST_F(GuiWindow, GeometryAndFullscreenSizeTheWindow) {
    struct Case { std::vector<std::string> args; int x, y; unsigned width, height; };
    const Case cases[] = {
        {{"--geometry", "200x150"}, 20, 20, 200, 150},
        {{"--geometry=900x700"}, 20, 20, 900, 700},
        {{"--fullscreen"}, 0, 0, 1278, 1022},
        {{"--geometry", "200x150", "--fullscreen"}, 0, 0, 1278, 1022},
    };
    for (const Case& c : cases) {
        launch(c.args);
        Window root;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        ASSERT_TRUE(XGetGeometry(driver_->display(), window_, &root, &x, &y, &width, &height,
                                 &border, &depth));
        EXPECT_EQ(x, c.x) << c.args[0];
        EXPECT_EQ(y, c.y) << c.args[0];
        EXPECT_EQ(width, c.width) << c.args[0];
        EXPECT_EQ(height, c.height) << c.args[0];
        EXPECT_EQ(close_window(), 0);
    }
}

TEST_F(GuiWindow, CountFromTheFieldsAndBoxesEchoesEveryRun) {
    std::string path = write("sample.txt", sample);
    launch();
    std::size_t err_before = plain_err(app_->err()).size();
    type_into_file_field(path);
    click_and_wait_out(count_x, button_y, "      1  Apple\n");
    EXPECT_EQ(app_->out(), mock_out + "      3  apple\n      2  banana\n      1  Apple\n");
    ASSERT_TRUE(app_->wait_until([&] { return plain_err(app_->err()).size() > err_before; }));
    EXPECT_EQ(plain_err(app_->err()).substr(err_before), summary);

    // The file field keeps the keyboard after the button click: Return counts again.
    std::size_t out_before = app_->out().size();
    driver_->key(XK_Return);
    ASSERT_TRUE(app_->wait_until([&] { return app_->out().size() >= out_before + 45; }));
    EXPECT_EQ(app_->out().substr(out_before), "      3  apple\n      2  banana\n      1  Apple\n");

    // Top N 1, both boxes checked.
    click_and_wait_repaint(top_x, top_y);
    int before = app_->repaints();
    driver_->type("1");
    ASSERT_TRUE(app_->wait_repaints(before + 1));
    click_and_wait_repaint(ignore_case_x, box_y);
    click_and_wait_repaint(sort_alpha_x, box_y);
    out_before = app_->out().size();
    click_and_wait_out(count_x, button_y, "      4  apple\n");
    EXPECT_EQ(app_->out().substr(out_before), "      4  apple\n");
    EXPECT_TRUE(app_->wait_err("linetally: 2 distinct line(s) in 6 total line(s)\n"));
    EXPECT_EQ(close_window(), 0);
}

TEST_F(GuiWindow, SelftestAndExampleButtonsEchoTheirRuns) {
    launch();
    click_and_wait_out(selftest_x, button_y, "linetally selftest: PASS\n");
    click_and_wait_out(example_x, button_y, mock_out);
    EXPECT_EQ(app_->out(), mock_out + "linetally selftest: PASS\n" + mock_out);
    EXPECT_EQ(close_window(), 0);
}

TEST_F(GuiWindow, FocusMovesOnlyInsideTheFieldBoxes) {
    std::string path = write("sample.txt", sample);
    const std::string rows = "      3  apple\n      2  banana\n      1  Apple\n";
    launch();
    type_into_file_field(path);
    // A right click into Top N moves the keyboard there although the field ignores the press;
    // Top N never took a left press, so Return is taken by nobody and no count runs.
    driver_->click(window_, top_x, top_y, 3);
    driver_->key(XK_Return);
    // A left press at x = 740 reaches the file field (edges belong to it) but lies outside its
    // focus box: the keyboard stays with Top N.
    click_and_wait_repaint(740, file_y);
    driver_->key(XK_Return);
    click_and_wait_out(selftest_x, button_y, "linetally selftest: PASS\n");
    EXPECT_EQ(app_->out(), mock_out + "linetally selftest: PASS\n");
    // A left click inside the file field brings the keyboard back; Return counts, also after
    // a click on a button (the field stays first in line for keys).
    click_and_wait_repaint(file_x, file_y);
    driver_->key(XK_Return);
    ASSERT_TRUE(app_->wait_out(mock_out + "linetally selftest: PASS\n" + rows));
    click_and_wait_out(selftest_x, button_y, "linetally selftest: PASS\n");
    driver_->key(XK_Return);
    ASSERT_TRUE(app_->wait_out("linetally selftest: PASS\n" + rows + "linetally selftest: PASS\n" + rows));
    EXPECT_EQ(app_->out(), mock_out + "linetally selftest: PASS\n" + rows +
                               "linetally selftest: PASS\n" + rows);
    EXPECT_EQ(close_window(), 0);
}

TEST_F(GuiWindow, ALeftReleaseAnywhereEndsTheDragOfTheMinCountField) {
    launch();
    int before = app_->repaints();
    driver_->pointer_to(window_, 340, 66);
    driver_->press(1);                       // starts a drag in Min count: one repaint
    ASSERT_TRUE(app_->wait_repaints(before + 1));
    driver_->pointer_to(window_, 360, 66);   // the drag follows the pointer: one repaint
    ASSERT_TRUE(app_->wait_repaints(before + 2));
    driver_->pointer_to(window_, 400, 300);  // still dragging, over the text view
    driver_->release(1);                     // no button takes it: the drag ends, one repaint
    ASSERT_TRUE(app_->wait_repaints(before + 4));
    // From now on motion is offered to nobody; the Selftest click costs exactly its own
    // three repaints (press, the action's own, and the loop's after the release).
    driver_->pointer_to(window_, 420, 320);
    driver_->pointer_to(window_, 440, 340);
    click_and_wait_out(selftest_x, button_y, "linetally selftest: PASS\n");
    // The echo comes before the action's repaints; covering the window while they still run
    // would rightly spoil the snapshot and add a repaint, so wait for them first.
    ASSERT_TRUE(app_->wait_repaints(before + 7));
    settle();
    EXPECT_EQ(app_->repaints(), before + 7) << app_->err();
    EXPECT_EQ(close_window(), 0);
}

TEST_F(GuiWindow, BadInputIsReportedAndTheWindowStaysResponsive) {
    std::string path = write("bytes.txt", "caf\xc3\xa9\nbell\x07\ncaf\xc3\xa9\n");
    launch();
    // An empty field, then 500 dashes (an unknown option to the engine), then 501.
    click_and_wait_out(count_x, button_y, "linetally: need a file\n");
    type_into_file_field(std::string(500, '-'));
    driver_->key(XK_Return);
    ASSERT_TRUE(app_->wait_err("linetally: unknown option " + std::string(500, '-') + "\n"));
    type_into_file_field("-");
    click_and_wait_out(count_x, button_y, "linetally: entry too long\n");
    click_and_wait_out(selftest_x, button_y, "linetally selftest: PASS\n");

    // Clear the field and count a file holding bytes that are not printable ASCII: the console
    // gets them unchanged.
    click_and_wait_repaint(file_x, file_y);
    int before = app_->repaints();
    driver_->key(XK_End);
    for (int i = 0; i < 501; ++i) driver_->key(XK_BackSpace);
    ASSERT_TRUE(app_->wait_repaints(before + 502));
    type_into_file_field(path);
    click_and_wait_out(count_x, button_y, "      1  bell\x07\n");
    EXPECT_NE(app_->out().find("      2  caf\xc3\xa9\n      1  bell\x07\n"), std::string::npos);
    click_and_wait_out(example_x, button_y, mock_out);
    EXPECT_EQ(close_window(), 0);
}

// ---- the wheel over the text view ------------------------------------------------------------

// The text view's line height as the program computes it: the font's height + 4.
int text_line_height(Display* display) {
    XFontStruct* font = XLoadQueryFont(display, builtin_font_name);
    if (font == nullptr) font = XLoadQueryFont(display, "fixed");
    if (font == nullptr) return 16;
    int height = font->ascent + font->descent + 4;
    XFreeFont(display, font);
    return height;
}

// What the text view shows in plain mode (box 20,166 to 740,510, margin 6): `visible` rows of
// `line_height` pixels from y 172 on, taken inside the 2-pixel focus border.
struct ViewRows {
    int line_height = 16;
    int visible = 1;
    std::vector<std::vector<uint32_t>> rows(xtest::Driver& driver, Window window) const {
        const int width = 714;
        std::vector<uint32_t> all = driver.pixels(window, 23, 172, width, visible * line_height);
        std::vector<std::vector<uint32_t>> out;
        const auto size = static_cast<std::ptrdiff_t>(width * line_height);
        for (int i = 0; i < visible && all.size() >= static_cast<std::size_t>((i + 1) * size); ++i)
            out.emplace_back(all.begin() + i * size, all.begin() + (i + 1) * size);
        return out;
    }
};

std::vector<uint32_t> text_view_box(xtest::Driver& driver, Window window) {
    return driver.pixels(window, 20, 166, 720, 344);
}

TEST_F(GuiWindow, TheWheelScrollsTheTextViewThreeLinesPerNotch) {
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "line " + std::to_string(10 + i) + "\n";
    std::string path = write("forty.txt", forty);
    launch();
    type_into_file_field(path);
    int start = app_->repaints();
    click_and_wait_out(count_x, button_y, "      1  line 49\n");
    ASSERT_TRUE(app_->wait_repaints(start + 3));  // press, the action's own, release

    ViewRows view;
    view.line_height = text_line_height(driver_->display());
    view.visible = (344 - 12) / view.line_height;
    const int lines = 42;  // 40 rows, the summary and the empty line after it
    const int last_first = lines - view.visible;
    ASSERT_GT(last_first, 3);

    // Row i shows line first + i: each line must look the same whichever row it is shown in.
    std::map<int, std::vector<uint32_t>> seen;
    int first = 0;
    auto check_rows = [&](const std::string& when) {
        std::vector<std::vector<uint32_t>> rows = view.rows(*driver_, window_);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(view.visible));
        for (int i = 0; i < view.visible; ++i) {
            auto [known, fresh] = seen.emplace(first + i, rows[static_cast<std::size_t>(i)]);
            if (!fresh) {
                ASSERT_EQ(rows[static_cast<std::size_t>(i)], known->second)
                    << when << ": row " << i << " should show line " << first + i;
            }
        }
    };
    int notches = 0;
    auto notch = [&](unsigned button, int x = 400, int y = 300) {
        int before = app_->repaints();
        driver_->pointer_to(window_, x, y);
        driver_->press(button);
        driver_->release(button);
        ++notches;
        ASSERT_TRUE(app_->wait_repaints(before + 1)) << app_->err();
    };

    const std::vector<uint32_t> unfocused = text_view_box(*driver_, window_);
    check_rows("at the top");
    notch(4);  // up at the top: nothing moves
    EXPECT_EQ(text_view_box(*driver_, window_), unfocused);
    for (int i = 0; i < last_first / 3 + 2; ++i) {
        notch(5);
        first = std::min(first + 3, last_first);
        check_rows("down to " + std::to_string(first));
    }
    // The last page is full: the empty last line is the bottom row, right under the summary.
    std::vector<std::vector<uint32_t>> bottom = view.rows(*driver_, window_);
    const std::vector<uint32_t>& empty_row = bottom.back();
    EXPECT_TRUE(std::all_of(empty_row.begin(), empty_row.end(),
                            [](uint32_t p) { return p == 0xFFFFFFu; }));
    EXPECT_NE(bottom[bottom.size() - 2], empty_row);
    while (first > 0) {
        notch(4);
        first = std::max(first - 3, 0);
        check_rows("up to " + std::to_string(first));
    }
    // Back at the top nothing else has changed: no focus border, no caret.
    EXPECT_EQ(text_view_box(*driver_, window_), unfocused);
    settle();
    EXPECT_EQ(app_->repaints(), start + 3 + notches) << "one repaint per notch";

    // With the focus and the cursor on row 5, a notch down shows that row (caret included) as
    // row 2, and a notch up puts everything back: the cursor and the focus stay.
    int before = app_->repaints();
    const int row5_y = 172 + 5 * view.line_height + view.line_height / 2;
    driver_->click(window_, 100, row5_y);
    ASSERT_TRUE(app_->wait_repaints(before + 1));
    const std::vector<uint32_t> focused = text_view_box(*driver_, window_);
    ASSERT_NE(focused, unfocused);
    const std::vector<uint32_t> caret_row = view.rows(*driver_, window_)[5];
    notch(5);
    EXPECT_EQ(view.rows(*driver_, window_)[2], caret_row);
    notch(4);
    EXPECT_EQ(text_view_box(*driver_, window_), focused);

    // The horizontal wheel over the view, and the wheel over the other widgets, do nothing.
    before = app_->repaints();
    const std::string out_before = app_->out();
    struct Turn { unsigned button; int x, y; };
    const Turn turns[] = {{6, 400, 300}, {7, 400, 300}, {4, count_x, button_y},
                          {5, selftest_x, button_y}, {5, example_x, button_y},
                          {4, ignore_case_x, box_y}, {5, file_x, file_y}, {4, 400, 150}};
    for (const Turn& turn : turns) {
        driver_->pointer_to(window_, turn.x, turn.y);
        driver_->press(turn.button);
        driver_->release(turn.button);
    }
    settle();
    EXPECT_EQ(app_->repaints(), before) << app_->err();
    EXPECT_EQ(app_->out(), out_before);
    EXPECT_EQ(text_view_box(*driver_, window_), focused);
    EXPECT_EQ(close_window(), 0);
}

// ---- pixels ----------------------------------------------------------------------------------

TEST_F(GuiWindow, PlainModeFillsBackgroundAndTextView) {
    const Theme& theme = themes[0];
    launch({"--theme", theme.id}, {{"PLAINKIT_ROUNDED", "0"}});
    uint32_t background = pack(widen(theme.palette[palette_background]));
    uint32_t surface = pack(widen(theme.palette[palette_surface]));
    ASSERT_NE(background, surface);
    EXPECT_EQ(driver_->pixel(window_, 758, 555), background);  // no widget there
    EXPECT_EQ(driver_->pixel(window_, 735, 150), background);  // the cleared status strip
    EXPECT_EQ(driver_->pixel(window_, 5, 300), background);
    for (int y : {175, 300, 500}) EXPECT_EQ(driver_->pixel(window_, 700, y), surface) << y;
    EXPECT_EQ(driver_->pixel(window_, 730, 28), surface);     // the file field
    EXPECT_EQ(close_window(), 0);

    launch();  // no theme: a white window and a white text view
    EXPECT_EQ(driver_->pixel(window_, 758, 555), 0xFFFFFFu);
    EXPECT_EQ(driver_->pixel(window_, 700, 300), 0xFFFFFFu);
    EXPECT_EQ(close_window(), 0);
}

int round_half_away(double v) { return static_cast<int>(std::round(v)); }

TEST_F(GuiWindow, RoundedTextViewIsAVerticalGradientRowByRow) {
    const Theme& theme = themes[9];  // a light theme
    launch({"--theme", theme.id});
    Rgb32 face = widen(theme.palette[palette_surface]);
    auto lighten = [](int c) { return round_half_away(c + (255 - c) * 0.07); };
    auto darken = [](int c) { return round_half_away(c - c * 0.05); };
    Rgb32 top{lighten(face.r), lighten(face.g), lighten(face.b)};
    Rgb32 bottom{darken(face.r), darken(face.g), darken(face.b)};
    ASSERT_NE(top, bottom);
    // Column 700 of the view (box 20,166 to 740,510) holds no text and lies in the flat middle.
    std::vector<uint32_t> column = driver_->pixels(window_, 700, 166, 1, 344);
    ASSERT_EQ(column.size(), 344u);
    for (int y = 2; y < 342; ++y) {
        double t = y / 343.0;
        Rgb32 row{round_half_away(top.r + (bottom.r - top.r) * t),
                  round_half_away(top.g + (bottom.g - top.g) * t),
                  round_half_away(top.b + (bottom.b - top.b) * t)};
        ASSERT_EQ(column[static_cast<std::size_t>(y)], pack(row)) << "row " << y;
    }
    // The shadows of the buttons and of the view reach into the two label strips, which are
    // cleared again before the labels are drawn.
    uint32_t background = pack(widen(theme.palette[palette_background]));
    EXPECT_EQ(driver_->pixel(window_, 758, 555), background);
    for (int y : {140, 141, 520, 521}) {
        std::vector<uint32_t> strip = driver_->pixels(window_, 400, y, 340, 1);
        for (std::size_t i = 0; i < strip.size(); ++i) {
            ASSERT_EQ(strip[i], background) << "strip pixel " << 400 + i << "," << y;
        }
    }
    EXPECT_EQ(close_window(), 0);
}

// ---- Expose in the three render modes --------------------------------------------------------

struct ExposeCase {
    const char* mode;
    bool repaints;           // the Expose is answered by a full repaint
    bool restores_elsewhere; // pixels outside the exposed rectangle are put back too
};

class ExposeModes : public GuiWindow, public testing::WithParamInterface<ExposeCase> {};

TEST_P(ExposeModes, CoveringAndUncoveringHalfTheWindow) {
    const ExposeCase& c = GetParam();
    launch({}, {{"PLAINKIT_RENDER_MODE", c.mode}});
    std::vector<uint32_t> before = driver_->pixels(window_, 0, 0, 760, 560);

    // Paint a mark into the left half, then cover and uncover the right half.
    driver_->scribble(window_, 2, 300, 10, 10, 0x00FF00);
    int root_x = 0, root_y = 0;
    Window child;
    XTranslateCoordinates(driver_->display(), window_, driver_->root(), 380, 0, &root_x, &root_y,
                          &child);
    int repaints = app_->repaints();
    Window cover = driver_->cover(root_x, root_y, 380, 560);
    driver_->uncover(cover);
    ASSERT_TRUE(app_->wait_until([&] {
        return app_->copied_exposes() + app_->repainted_exposes() >= 2;  // the first one launched
    })) << app_->err();

    EXPECT_EQ(app_->repaints() > repaints, c.repaints) << app_->err();
    EXPECT_EQ(app_->copied_exposes() >= 1, !c.repaints) << app_->err();
    std::vector<uint32_t> after = driver_->pixels(window_, 0, 0, 760, 560);
    ASSERT_EQ(after.size(), before.size());
    for (int y : {0, 200, 559}) {
        for (int x : {380, 600, 759}) {
            std::size_t at = static_cast<std::size_t>(y) * 760 + static_cast<std::size_t>(x);
            EXPECT_EQ(after[at], before[at]) << "uncovered pixel " << x << "," << y;
        }
    }
    uint32_t mark = driver_->pixel(window_, 5, 305);
    EXPECT_EQ(mark == 0x00FF00u, !c.restores_elsewhere) << std::hex << mark;
    EXPECT_EQ(close_window(), 0);
}

INSTANTIATE_TEST_SUITE_P(RenderModes, ExposeModes,
                         testing::Values(ExposeCase{"immediate", true, true},
                                         ExposeCase{"dirty", false, false},
                                         ExposeCase{"retained", false, true}),
                         [](const testing::TestParamInfo<ExposeCase>& param_info) {
                             return std::string(param_info.param.mode);
                         });

TEST_F(GuiWindow, AfterAResizeTheNextExposeRepaintsAndTheOneAfterCopies) {
    launch();
    // Each size change exposes the window (it forgets its contents) at a size that differs
    // from the snapshot's, so each is answered by a repaint that takes a new snapshot.
    const unsigned sizes[][2] = {{700, 500}, {760, 560}};
    int expected = 1;  // the answer to the first Expose after mapping
    for (const auto& size : sizes) {
        int repaints = app_->repaints();
        XResizeWindow(driver_->display(), window_, size[0], size[1]);
        XSync(driver_->display(), False);
        ++expected;
        ASSERT_TRUE(app_->wait_until([&] { return app_->repainted_exposes() >= expected; }))
            << app_->err();
        EXPECT_GT(app_->repaints(), repaints);
    }
    int copied = app_->copied_exposes();
    Window cover = driver_->cover(100, 100, 200, 200);
    driver_->uncover(cover);
    ASSERT_TRUE(app_->wait_until([&] { return app_->copied_exposes() > copied; })) << app_->err();
    EXPECT_EQ(app_->repainted_exposes(), expected);
    EXPECT_EQ(close_window(), 0);
}

TEST_F(GuiWindow, ARepaintWhilePartlyCoveredIsNotCopiedBackStale) {
    launch();  // retained mode
    uint32_t white = 0xFFFFFF;
    // Hide the text view's rows below the first, then replace the five launch lines by the one
    // self-test line while they are hidden.
    int root_x = 0, root_y = 0;
    Window child;
    XTranslateCoordinates(driver_->display(), window_, driver_->root(), 20, 188, &root_x, &root_y,
                          &child);
    Window cover = driver_->cover(root_x, root_y, 400, 100);
    click_and_wait_out(selftest_x, button_y, "linetally selftest: PASS\n");
    settle();
    int answered = app_->copied_exposes() + app_->repainted_exposes();
    driver_->uncover(cover);
    ASSERT_TRUE(app_->wait_until([&] {
        return app_->copied_exposes() + app_->repainted_exposes() > answered;
    }));
    // The rows that held "banana", "Apple" and the summary are empty text-view background now.
    std::vector<uint32_t> rows = driver_->pixels(window_, 24, 190, 300, 90);
    std::size_t dark = 0;
    for (uint32_t p : rows) dark += p != white;
    EXPECT_EQ(dark, 0u) << "stale text pixels: " << dark;
    EXPECT_EQ(close_window(), 0);
}

// ---- with the screenshot worker ---------------------------------------------------------------

TEST_F(GuiWindow, DeleteWindowEndsTheProgramWhileAScreenshotIsPending) {
    launch({"--screenshot", dir_ + "/shot.png"});
    EXPECT_EQ(close_window(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/shot.png"));
}

TEST_F(GuiWindow, ScreenshotIsWrittenAndTheProgramEnds) {
    launch({"--screenshot", dir_ + "/shot.png"});
    EXPECT_EQ(app_->wait_exit(), 0);
    EXPECT_NE(app_->err().find("screenshot written to " + dir_ + "/shot.png"), std::string::npos);
    std::ifstream png(dir_ + "/shot.png", std::ios::binary);
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
