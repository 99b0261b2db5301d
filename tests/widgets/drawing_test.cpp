// Drawing on a real X server: a few pixels read back show each visual state. The widgets draw
// into an off-screen pixmap of the default depth, whose contents stay defined even when test
// processes running side by side put their windows over each other.
// Without a theme the toolkit draws in plain mode with the fallback colours of the "default"
// Style: face 225, pressed face 120, outline 60 and text 20 (grey levels).
#include <gtest/gtest.h>
// Xlib after gtest: its None and Bool macros would break gtest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "tests/widgets/owned.h"
#include "tests/widgets/text_view_reference.h"
#include "toolkit/settings.h"
#include "toolkit/shapes.h"
#include "toolkit/style.h"
#include "toolkit/theme.h"
#include "widgets/button.h"
#include "widgets/check_button.h"
#include "widgets/entry.h"
#include "widgets/label.h"
#include "widgets/text_view.h"

namespace {

// Draws widgets in chosen states, copies part of the pixmap back and checks single pixels or
// counts of one colour. The display, pixmap and context are static and serve the whole suite, so
// SetUp puts the theme, the rounding mode, the pixmap and the shared connection back before each
// test. Within a test, the pixmap keeps what was drawn, and clear() runs between two states where
// leftovers could be counted. Counts are mostly compared with loose lower bounds, since the exact
// number depends on glyph shapes, while absence is checked as exactly zero.
const Rgb32 white{255, 255, 255};
const Rgb32 face{225, 225, 225};
const Rgb32 pressed_face{120, 120, 120};
const Rgb32 outline{60, 60, 60};
const Rgb32 text_colour{20, 20, 20};

// A grabbed rectangle of the window, as colours.
struct Grab {
    // Position of the first pixel in pixmap coordinates, so callers can keep using the coordinates
    // they gave the widget.
    int x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<Rgb32> pixels;
    // Rows are stored one after another. In a grab from (16, 92) that is 189 wide, the point (28,
    // 113) is at 21 * 189 + 12 = 3981. The point must lie inside the grab, because the index is
    // not checked.
    Rgb32 at(int x, int y) const {
        return pixels[static_cast<std::size_t>((y - y0) * width + (x - x0))];
    }
    // The end column and row are left out: (40, 40, 190, 41) looks at the 150 pixels of row 40.
    // The whole range has to lie inside the grab.
    int count(int x0_, int y0_, int x1_, int y1_, const std::function<bool(Rgb32)>& match) const {
        int n = 0;
        for (int y = y0_; y < y1_; ++y)
            for (int x = x0_; x < x1_; ++x) n += match(at(x, y));
        return n;
    }
    int count(int x0_, int y0_, int x1_, int y1_, Rgb32 colour) const {
        return count(x0_, y0_, x1_, y1_, [&](Rgb32 c) { return c == colour; });
    }
};

class Drawing : public ::testing::Test {
protected:
    // Runs once for the suite. If no display opens, the pointer stays null and SetUp skips the
    // tests. The Styles are made here and keep their colours, so a test that wants theme colours
    // has to build a context of its own.
    static void SetUpTestSuite() {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) return;
        const int screen = DefaultScreen(display);
        // The pixmap has the depth of the root window because the default GC can draw only on
        // drawables of that depth.
        window = XCreatePixmap(display, RootWindow(display, screen), surface_width, surface_height,
                               static_cast<unsigned>(DefaultDepth(display, screen)));
        context.display = display;
        context.window = window;
        context.screen = screen;
        context.gc = DefaultGC(display, screen);
        add_builtin_styles(context);
    }
    static void TearDownTestSuite() {
        // Closing the connection also frees the pixmap, which belongs to it on the server.
        if (display != nullptr) XCloseDisplay(display);
        display = nullptr;
    }
    void SetUp() override {
        if (display == nullptr) GTEST_SKIP() << "no X display";
        // A Style is not added when no font loads, so an empty list means that the text checks
        // could not work.
        ASSERT_FALSE(context.styles.empty()) << "the built-in font did not load";
        set_current_theme(nullptr);
        shape_metrics().rounded = false;
        clear();
        // button_new and label_new take no connection and draw through this one. It is set again
        // for each test because the rounded test points it at a context that ends with that test.
        gui_connection() = WidgetConnection{display, context.screen, window, context.gc, &context};
    }

    // Grabs must stay inside this area, since XGetImage fails for a rectangle that reaches beyond
    // a pixmap.
    static constexpr unsigned surface_width = 400, surface_height = 300;

    // Leaves the shared GC with white as its foreground, so whatever draws next has to set its own
    // colour.
    static void clear() {
        XSetForeground(display, context.gc, WhitePixel(display, context.screen));
        XFillRectangle(display, window, context.gc, 0, 0, surface_width, surface_height);
    }

    static Grab grab(int x0, int y0, int w, int h) {
        // Waits until the server has handled the drawing requests; False keeps queued events in
        // place.
        XSync(display, False);
        XImage* image = XGetImage(display, window, x0, y0, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        Grab g{x0, y0, w, h, {}};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Splits a 24-bit TrueColor pixel with red in the high byte: 0xB4CDF5 becomes 180,
                // 205, 245.
                const unsigned long p = XGetPixel(image, x, y);
                g.pixels.push_back({static_cast<int>((p >> 16) & 255),
                                    static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)});
            }
        }
        XDestroyImage(image);
        return g;
    }
    // The extra 1 takes in the far edge, since a widget's right and bottom coordinates belong to
    // it. A button from x 20 to 200 with margin 4 gives columns 16 to 204, which is 180 + 8 + 1 =
    // 189. The margin lets a test see drawing that spills over the box.
    static Grab grab_widget(const Widget& w, int margin = 4) {
        return grab(w.x0 - margin, w.y0 - margin, widget_width(w) + 2 * margin + 1,
                    widget_height(w) + 2 * margin + 1);
    }
    // The built-in font is fixed-width.
    static int char_width() { return text_width(context.styles[0].font, "W"); }
    Entry& new_entry(int x, int y, int width, int height) {
        return owned(entry_new(display, context.screen, window, context.gc, &context, x, y, width, height));
    }

    static Display* display;
    static Pixmap window;  // the widgets' drawable
    static DrawContext& context;
};
Display* Drawing::display = nullptr;
Pixmap Drawing::window = 0;
// Like the program's, the context and the fonts its Styles hold are never freed; kept reachable
// here so that leak checkers do not count them.
DrawContext& Drawing::context = *new DrawContext;

TEST_F(Drawing, ButtonFaceFollowsThePressedState) {
    Button& button = owned(button_new("Count", 20, 180));
    button_draw(button);
    // This point is 8 pixels from the left edge at half height, clear of the outline, the focus
    // rectangle and the centred caption.
    EXPECT_EQ(grab_widget(button.base).at(28, 113), face);
    button_press(button, 100, 110, 1);
    button_draw(button);
    EXPECT_EQ(grab_widget(button.base).at(28, 113), pressed_face);
}

TEST_F(Drawing, ButtonFocusRectangleRunsThreePixelsInside) {
    Button& button = owned(button_new("Count", 20, 180));
    button_draw(button);
    EXPECT_EQ(grab_widget(button.base).at(23, 113), face);
    button.base.has_focus = 1;
    button_draw(button);
    const Grab g = grab_widget(button.base);
    // 20 + 3, 200 - 3 and 96 + 3 are the left, right and top sides. Column 24 shows the face
    // again, so the line is one pixel thick.
    EXPECT_EQ(g.at(23, 113), outline);
    EXPECT_EQ(g.at(197, 113), outline);
    EXPECT_EQ(g.at(100, 99), outline);
    EXPECT_EQ(g.at(24, 113), face);
}

TEST_F(Drawing, InsensitiveButtonCaptionIsGrey) {
    const Rgb32 grey{140, 140, 140};
    Button& button = owned(button_new("Count", 20, 180));
    button_draw(button);
    const Grab normal = grab_widget(button.base);
    EXPECT_GT(normal.count(20, 96, 200, 130, text_colour), 10);
    EXPECT_EQ(normal.count(20, 96, 200, 130, grey), 0);
    button.base.sensitive = 0;
    // Without this, dark caption pixels from the first drawing could be counted as part of the
    // second.
    clear();
    button_draw(button);
    const Grab insensitive = grab_widget(button.base);
    EXPECT_EQ(insensitive.count(20, 96, 200, 130, text_colour), 0);
    EXPECT_GT(insensitive.count(20, 96, 200, 130, grey), 10);
}

TEST_F(Drawing, CheckMarkDashAndEmptyBox) {
    CheckButton& check =
        owned(check_button_new(display, context.screen, window, context.gc, &context, 40, 40, 150, 32));
    const CheckGeometry g = check_button_geometry(check);  // box (42, 48) to (57, 63)
    // With the box top at 48 this is 111 / 2 = 55, the middle row of the box.
    const int cy = (2 * g.box_top + 15) / 2;
    // Counts text-coloured pixels in the 14 by 14 area inside the outline, x 43 to 56 and y 49 to
    // 62, so the box's own frame does not matter.
    auto dark_inside = [&](const Grab& grab_) {
        return grab_.count(g.box_left + 1, g.box_top + 1, g.box_left + 15, g.box_top + 15,
                           text_colour);
    };
    check_button_draw(check);
    Grab active = grab_widget(check.base);
    EXPECT_GT(dark_inside(active), 12);
    EXPECT_EQ(active.at(g.box_left, g.box_top + 7), outline);    // plain box outline
    EXPECT_EQ(active.at(g.box_left + 7, g.box_top + 2), white);  // box_color fill

    check_button_set_inconsistent(check, true);
    clear();
    check_button_draw(check);
    Grab dash = grab_widget(check.base);
    EXPECT_GT(dark_inside(dash), 8);
    // Equal counts mean that no dark pixel lies outside rows 54 to 56: this is a flat dash, and
    // the check mark is gone although the button is still active.
    EXPECT_EQ(dark_inside(dash), dash.count(g.box_left + 1, cy - 1, g.box_left + 15, cy + 2,
                                            text_colour));

    check_button_set_active(check, false);  // also clears the dash
    clear();
    check_button_draw(check);
    EXPECT_EQ(dark_inside(grab_widget(check.base)), 0);
}

TEST_F(Drawing, CheckCaptionAndFocusFrame) {
    CheckButton& check =
        owned(check_button_new(display, context.screen, window, context.gc, &context, 40, 40, 150, 32));
    check.base.text = "Ignore case";
    // Switched off so that no check mark is drawn beside the caption under test.
    check_button_set_active(check, false);
    check_button_draw(check);
    Grab g = grab_widget(check.base);
    EXPECT_GT(g.count(63, 40, 190, 72, text_colour), 20);  // caption right of the box
    // One row along the top edge: without focus it has no frame pixel, with focus more than 100 of
    // its 150 pixels.
    EXPECT_EQ(g.count(40, 40, 190, 41, outline), 0);
    check.base.has_focus = 1;
    check_button_draw(check);
    g = grab_widget(check.base);
    EXPECT_GT(g.count(40, 40, 190, 41, outline), 100);  // frame along the top edge
}

TEST_F(Drawing, EntrySelectionFillFocusBorderAndCaret) {
    const Rgb32 selection{180, 205, 245};
    const Rgb32 focus{60, 120, 200};
    Entry& entry = new_entry(20, 20, 200, 32);
    entry_set_text(entry, "hello world");
    // Selects the first five bytes, "hello"; the caret end of the selection is the cursor.
    entry.anchor = 0;
    entry.cursor = 5;
    entry_draw(entry);
    Grab g = grab_widget(entry.base);
    EXPECT_EQ(g.at(30, 25), selection);  // y0 + 4 .. y1 - 4, from the origin x0 + 8
    const int cw = char_width();
    // With 7-pixel characters the selection ends at 28 + 35 = 63, so column 62 is filled and
    // column 64 is background. Column 63 itself is left untested.
    EXPECT_EQ(g.at(20 + 8 + 5 * cw - 1, 25), selection);
    EXPECT_EQ(g.at(20 + 8 + 5 * cw + 1, 25), white);
    EXPECT_EQ(g.count(16, 20, 22, 52, focus), 0);
    // All text lies between the origin and the end of the eleven bytes.
    EXPECT_EQ(g.count(16, 20, 222, 52, text_colour),
              g.count(28, 20, 28 + 11 * cw, 52, text_colour));

    entry.base.has_focus = 1;
    // Equal anchor and cursor mean no selection, which is why the pixel at (30, 25) turns white
    // again.
    entry.anchor = entry.cursor = 11;
    entry_draw(entry);
    g = grab_widget(entry.base);
    EXPECT_EQ(g.at(30, 25), white);
    EXPECT_GT(g.count(18, 30, 23, 40, focus), 8);  // the 2-pixel left border
    // The caret stands behind the last byte: 28 + 11 * 7 = 105.
    const int caret_x = 20 + 8 + 11 * cw;
    EXPECT_GT(g.count(caret_x - 1, 26, caret_x + 2, 47, text_colour), 20);

    entry.base.has_focus = 0;
    clear();
    entry_draw(entry);
    // Zero without focus also shows that the text adds nothing to these columns, so the count
    // above came from the caret alone.
    EXPECT_EQ(grab_widget(entry.base).count(caret_x - 1, 26, caret_x + 2, 47, text_colour), 0);
}

TEST_F(Drawing, EntryPlaceholderAndMaskedText) {
    const Rgb32 placeholder{150, 150, 150};
    Entry& entry = new_entry(20, 20, 200, 32);
    entry.placeholder = "file path";
    entry_set_text(entry, "");
    // The placeholder depends on the text being empty and stays visible while the entry has focus.
    entry.base.has_focus = 1;
    entry_draw(entry);
    Grab g = grab_widget(entry.base);
    EXPECT_GT(g.count(28, 24, 90, 48, placeholder), 20);
    // The caret sits at the left inset, before the placeholder.
    EXPECT_GT(g.count(27, 26, 30, 47, text_colour), 20);

    entry_set_text(entry, "abc");
    clear();
    entry_draw(entry);
    const Grab plain_text = grab_widget(entry.base);
    EXPECT_EQ(plain_text.count(28, 24, 90, 48, placeholder), 0);
    // The second flag turns masking on and the third shows the text in spite of it. With the third
    // off the picture must differ from the plain one; with it on the two must be equal pixel for
    // pixel.
    entry_set_masked(entry, true, false);
    clear();
    entry_draw(entry);
    const Grab masked = grab_widget(entry.base);
    EXPECT_NE(masked.pixels, plain_text.pixels);
    entry_set_masked(entry, true, true);
    clear();
    entry_draw(entry);
    EXPECT_EQ(grab_widget(entry.base).pixels, plain_text.pixels);
}

TEST_F(Drawing, EntryDrawsOnlyBytesNearTheBox) {
    Entry& entry = new_entry(20, 20, 100, 32);
    // 40 characters of 7 pixels are 280 wide, far more than the box of 100, so drawing the whole
    // string would run well past the left edge.
    entry_set_text(entry, std::string(40, 'W'));  // scrolled: the caret at the right inset
    entry_draw(entry);
    // The wider margin takes in columns 8 to 132, enough to look for stray text on both sides.
    const Grab g = grab_widget(entry.base, 12);
    // Columns 17 to 19 are not checked: a character that is partly inside the box may stick out a
    // little.
    EXPECT_EQ(g.count(8, 20, 17, 52, text_colour), 0);    // nothing far left of the box
    EXPECT_EQ(g.count(124, 20, 133, 52, text_colour), 0); // nor far right
    EXPECT_GT(g.count(30, 20, 110, 52, text_colour), 50);
}

TEST_F(Drawing, TextViewShowsOnlyTheVisibleLinesAndTheCaret) {
    TextView& view =
        owned(text_view_new(display, context.screen, window, context.gc, &context, 20, 20, 300, 100));
    text_view_set_text(view, "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight");
    // Font height 13, lines 17 px, (100 - 12) / 17 = 5 visible lines.
    ASSERT_EQ(text_view_visible_lines(view), 5);
    text_view_draw(view);
    Grab g = grab_widget(view.base);
    // Text starts 6 pixels below the top edge at 20, so five lines of 17 cover rows 26 to 110. The
    // strip below, up to row 117, must stay free of a partly visible sixth line.
    EXPECT_GT(g.count(26, 26, 100, 26 + 5 * 17, text_colour), 50);
    EXPECT_EQ(g.count(26, 26 + 5 * 17, 100, 118, text_colour), 0);

    view.base.has_focus = 1;
    // "one" and "two" take four bytes each with their newlines, so offset 8 begins the third line.
    view.cursor = 8;  // start of "three", the third line
    clear();
    text_view_draw(view);
    g = grab_widget(view.base);
    const int top = 20 + 6 + 2 * 17;
    EXPECT_GT(g.count(25, top + 1, 27, top + 15, text_colour), 10);
    // Paging away leaves the caret out of sight: no caret is drawn.
    text_view_key(view, keys::page_down, "");
    // Eight lines with five visible leave 3 as the last possible first line, so the page step
    // stops there. The caret's line has index 2 and is now just above the view.
    ASSERT_EQ(view.first_line, 3);
    clear();
    text_view_draw(view);
    g = grab_widget(view.base);
    // Only column 25, left of the text's start at 26, is searched, so letters cannot be mistaken
    // for a caret.
    EXPECT_EQ(g.count(25, 26, 26, 118, text_colour), 0);
}

// The built-in font measures bytes above 0x7F and tabs in its own way: the view's kept layout
// must still match the plain full layout, and its drawing must give the pixels of the plain
// layout's rows and caret drawn with the same primitives.
TEST_F(Drawing, TextViewMatchesThePlainLayoutInTheBuiltInFont) {
    // A fixed seed gives the same texts, sizes and keys in each run, so a failing round can be
    // repeated.
    std::mt19937 rng(4711);
    const char pool[] = "abcdefghij klmnop  qrstuvwxyz\tWM\x80\xA0\xC3\xA9\xFF.";
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::string text;
        // About one byte in forty is a newline. The size is reduced by one so that the terminating
        // NUL of the pool is not picked.
        for (int i = 0, n = 200 + static_cast<int>(rng() % 1500); i < n; ++i)
            text += rng() % 40 == 0 ? '\n' : pool[rng() % (sizeof pool - 1)];
        // Widths run from 30 to 359 and heights from 60 to 259. With the origin at 10 and a margin
        // of 4, the largest grab ends at (373, 273), inside the 400 by 300 pixmap.
        const int width = 30 + static_cast<int>(rng() % 330);
        TextView& view = owned(text_view_new(display, context.screen, window, context.gc, &context, 10, 10,
                                             width, 60 + static_cast<int>(rng() % 200)));
        text_view_set_text(view, text);
        // The remainder goes through 0, 1 and 2, so twelve rounds give four to each alignment.
        text_view_set_alignment(view, round % 3);
        view.base.has_focus = 1;
        // Random moves change the scroll position and caret before the comparison, so it also
        // covers a view that has been used and not just filled.
        for (int k = 0; k < 6; ++k) text_view_key(view, rng() % 2 ? keys::page_down : keys::down, "");
        const Style style = resolve_style(context, "");
        const std::vector<VisualLine> lines = reference::layout(view, style);
        const std::vector<VisualLine> got = text_view_layout(view);
        // Equal sizes are required first because the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(got.size(), lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(got[i].start, lines[i].start) << i;
            ASSERT_EQ(got[i].length, lines[i].length) << i;
        }
        clear();
        text_view_draw(view);
        const Grab drawn = grab_widget(view.base);
        clear();
        // From here the expected picture is built by hand in the view's own order: frame and
        // background, then the rows, then the caret on top.
        draw_field_frame(view.base, style, view.background_color, view.focus_color);
        const TextViewScreen plain = reference::screen(view, style);
        for (const TextViewRow& row : plain.rows) {
            if (row.line.length > 0)
                draw_bytes(view.base, style, row.x, row.baseline, text.data() + row.line.start,
                           static_cast<std::size_t>(row.line.length));
        }
        // The caret may have been scrolled out of sight, and then the reference reports none.
        if (plain.caret) {
            set_foreground(view.base, view.caret_color);
            XDrawLine(display, window, context.gc, plain.caret_x, plain.caret_top, plain.caret_x,
                      plain.caret_bottom);
        }
        const Grab expected = grab_widget(view.base);
        ASSERT_TRUE(drawn.pixels == expected.pixels);
    }
}

TEST_F(Drawing, LabelSelectionHighlightAndBottomStop) {
    const Rgb32 highlight{160, 190, 230};
    Label& label = owned(label_new("hello world", 20, 20, 200));
    label.selectable = 1;
    label_set_selection(label, 0, 5);
    label_draw(label);
    Grab g = grab_widget(label.base);
    // The text begins 2 pixels inside the label, so five characters of 7 end at 22 + 35 = 57, and
    // the highlight must stop there.
    const int selection_end = 20 + 2 + 5 * char_width();
    EXPECT_GT(g.count(22, 20, selection_end, 42, highlight), 100);
    EXPECT_EQ(g.count(selection_end, 20, 220, 42, highlight), 0);
    // Setting a text drops the selection, even when the text is the same as before.
    label_set_text(label, "hello world");
    clear();
    label_draw(label);
    EXPECT_EQ(grab_widget(label.base).count(16, 16, 224, 46, highlight), 0);

    // Three wrapped lines of 15 px from the top of a 22 px box: only the first is drawn.
    Label& wrapped = owned(label_new("aaaa bbbb cccc", 20, 60, 40));
    // With room for about five characters a line, each word gets its own line.
    wrapped.wrap = 1;
    // Top left alignment puts the first line at rows 60 to 74. The second would reach row 89,
    // beyond the box's end at 82, so it is left out whole and not cut.
    label_set_alignment(wrapped, 0.0, 0.0);
    label_draw(wrapped);
    g = grab(0, 40, 120, 80);
    EXPECT_GT(g.count(20, 60, 60, 75, text_colour), 10);
    EXPECT_EQ(g.count(0, 75, 120, 120, text_colour), 0);
}

TEST_F(Drawing, WithoutAFontBoxesAndCaretsAreDrawnButNoText) {
    DrawContext bare;  // no Styles: the empty Style, black pixels and no font
    bare.display = display;
    bare.window = window;
    bare.screen = context.screen;
    bare.gc = context.gc;
    Entry& entry = owned(entry_new(display, context.screen, window, context.gc, &bare, 20, 20, 200, 32));
    entry_set_text(entry, "abc");
    // Puts the caret at the left inset, away from the area that is searched for text below.
    entry.cursor = entry.anchor = 0;
    entry.base.has_focus = 1;
    entry_draw(entry);
    const Grab g = grab_widget(entry.base);
    const Rgb32 black{0, 0, 0};
    EXPECT_EQ(g.at(100, 36), white);                       // filled in its own background colour
    // The empty Style's colours are pixel 0, black, yet the caret is (20, 20, 20): its colour
    // comes from the entry and not from the Style.
    EXPECT_GT(g.count(27, 26, 30, 47, text_colour), 15);   // caret at the left inset
    // Accepts no colour but white right of the caret, so text drawn in an unexpected colour would
    // be caught as well.
    EXPECT_EQ(g.count(31, 24, 200, 48, [&](Rgb32 c) { return !(c == white); }), 0);
    // The empty Style has radius 0: a square 2-pixel focus border along the whole top edge.
    EXPECT_GT(g.count(16, 19, 224, 22, Rgb32{60, 120, 200}), 200);
    entry.base.has_focus = 0;
    entry_draw(entry);
    EXPECT_GT(grab_widget(entry.base).count(16, 20, 224, 21, black), 150);  // outline pixel 0
}

TEST_F(Drawing, SummedByteWidthsEqualMeasuredPrefixesInTheRealFont) {
    const Style style = resolve_style(context, "");
    std::string text;
    // Covers the 256 byte values, NUL included, which is why the measuring call gets an explicit
    // length.
    for (int byte = 255; byte >= 0; --byte) text += static_cast<char>(byte);
    text += "The quick brown fox\tjumps";
    ByteWidths widths(style);
    int64_t sum = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        sum += widths.of(text[i]);
        // Widths may be added up byte by byte only if a character's width does not depend on its
        // neighbours. Comparing each prefix shows the exact byte where that would fail.
        ASSERT_EQ(sum, text_width(style.font, text.data(), i + 1)) << "prefix " << i + 1;
    }
}

TEST_F(Drawing, WideViewBreaksAfterTheLastSpaceThatFits) {
    // Reaches far beyond the 400 by 300 pixmap, which does no harm because this view is laid out
    // and not drawn.
    TextView& view =
        owned(text_view_new(display, context.screen, window, context.gc, &context, 20, 166, 720, 344));
    std::string paragraph;
    // Numbers of growing length vary the words, as in "word0 word37 word74 ", so the breaks do not
    // fall at a regular step.
    for (int i = 0; paragraph.size() < 600; ++i) paragraph += "word" + std::to_string(i * 37) + " ";
    text_view_set_text(view, paragraph + "\nshort");
    const Style style = resolve_style(context, "");
    // 720 less an inset of 6 on both sides and 4 more leaves 704 pixels, or 100 characters of 7.
    const int room = 720 - 2 * 6 - 4;
    const std::vector<VisualLine> lines = text_view_layout(view);
    ASSERT_GE(lines.size(), 3u);
    // The last two lines are left out: the paragraph's tail, which ends at the newline and not at
    // a wrap, and "short".
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {  // every wrapped line of the paragraph
        SCOPED_TRACE(i);
        const std::string line = paragraph.substr(static_cast<std::size_t>(lines[i].start),
                                                  static_cast<std::size_t>(lines[i].length));
        // The space at the break stays with the line before it and counts towards that line's
        // width.
        EXPECT_EQ(line.back(), ' ');
        EXPECT_LE(text_width(style.font, line), room);
        // Finds the end of the following word. The line with that word and its space added must be
        // too wide, which proves that the break came as late as possible.
        const std::size_t next_space = paragraph.find(' ', static_cast<std::size_t>(
                                                                lines[i].start + lines[i].length));
        const std::string longer = paragraph.substr(static_cast<std::size_t>(lines[i].start),
                                                    next_space + 1 - static_cast<std::size_t>(lines[i].start));
        EXPECT_GT(text_width(style.font, longer), room);  // up to the next space: too wide
        // Wrapped lines join without a gap, so no byte is lost at a break.
        EXPECT_EQ(lines[i + 1].start, lines[i].start + lines[i].length);
    }
    EXPECT_EQ(view.base.text.substr(static_cast<std::size_t>(lines.back().start)), "short");
}

TEST_F(Drawing, RoundedModeRasterisesTheButtonAndCheckBox) {
    set_current_theme(&themes[0]);
    shape_metrics().rounded = true;
    // Keeps a value from the caller's environment from deciding the corner style in place of the
    // flag set above.
    unsetenv("PLAINKIT_ROUNDED");
    // A separate context, because the suite's Styles were made without a theme and would keep the
    // fallback colours.
    DrawContext themed;
    themed.display = display;
    themed.window = window;
    themed.screen = context.screen;
    themed.gc = context.gc;
    add_builtin_styles(themed);
    // Points the shared connection at a local object; the next SetUp replaces it before another
    // widget is made.
    gui_connection().context = &themed;
    Button& button = owned(button_new("Count", 20, 180));
    button_draw(button);
    const Rgb32 normal = grab_widget(button.base).at(40, 113);
    // Sets the flag directly, so the change in colour comes from the drawing code alone, without
    // hit testing or focus.
    button.pressed = 1;
    button_draw(button);
    const Rgb32 pressed = grab_widget(button.base).at(40, 113);
    EXPECT_NE(normal, pressed);

    CheckButton& check =
        owned(check_button_new(display, context.screen, window, context.gc, &themed, 40, 150, 150, 32));
    check_button_draw(check);
    EXPECT_FALSE(panel_flag());  // the widget reads and clears it
    // The Styles were built for this test and are released before their context goes out of scope.
    destroy_styles(themed);
    set_current_theme(nullptr);
    shape_metrics().rounded = false;
}

}  // namespace
