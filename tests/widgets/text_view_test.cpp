// TextView: paragraph and wrap layout, cursor movement, paging, editing, presses and the wheel.
// Without a font every byte is 8 px wide. The usual box is (0, 0) to (96, 60): margin 6 in plain
// mode, so the available width is 96 - 12 - 4 = 80 px (10 bytes), lines are 16 px high and
// (60 - 12) / 16 = 3 lines are visible.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "tests/widgets/fontless.h"
#include "widgets/text_view.h"

namespace {

using Lines = std::vector<std::pair<int, int>>;

// As pairs, the expected layouts can be written as plain braces and compared whole.
Lines starts_and_lengths(const std::vector<VisualLine>& lines) {
    Lines out;
    for (const VisualLine& line : lines) out.emplace_back(line.start, line.length);
    return out;
}

class TextViewTest : public ::testing::Test {
protected:
    void SetUp() override { set_current_theme(nullptr); }

    TextView& make(const std::string& text, int width = 96, int height = 60) {
        TextView& view =
            owned(text_view_new(nullptr, 0, 0, nullptr, &fontless_context(), 0, 0, width, height));
        // Setting the text moves cursor and first_line to 0, so tests that need other positions
        // assign them after make returns.
        text_view_set_text(view, text);
        view.base.has_focus = 1;
        // All views made in one test add to the same counter, so a test that makes several has to
        // reset it between them.
        view.on_changed = [this] { ++changes; };
        return view;
    }
    Lines layout(const TextView& view) { return starts_and_lengths(text_view_layout(view)); }

    int changes = 0;
};

TEST_F(TextViewTest, LayoutBreaksParagraphsAndWrapsByPrefixWidth) {
    struct Case {
        const char* name;
        std::string text;
        int width;
        bool wrap;
        Lines lines;
    };
    // At 80 px, "hello world foo" fits up to "hello worl"; the last space ends the first line at 6
    // and the other 9 bytes take 72 px. An exact fit stays whole, since only a wider prefix
    // breaks. The 720 px rows have 720 - 12 - 4 = 704 px, or 88 bytes: a space at byte 88 still
    // ends the line, while one just after it does not fit and starts the next line.
    const Case cases[] = {
        {"break after the last fitting space", "hello world foo", 96, true, {{0, 6}, {6, 9}}},
        {"a long word is broken inside", "abcdefghijklmnopqrstuvwxyz", 96, true,
         {{0, 10}, {10, 10}, {20, 6}}},
        {"last space wins, then a hard break", "ab cd efghijklmnop", 96, true,
         {{0, 6}, {6, 10}, {16, 2}}},
        {"a space as the last fitting byte", "abcdefghi jk", 96, true, {{0, 10}, {10, 2}}},
        {"exactly the width", "abcdefghij", 96, true, {{0, 10}}},
        {"two line feeds give an empty line", "a\n\nb", 96, true, {{0, 1}, {2, 0}, {3, 1}}},
        {"a final line feed gives an empty last line", "abc\n", 96, true, {{0, 3}, {4, 0}}},
        {"empty text", "", 96, true, {{0, 0}}},
        {"no wrap", "hello world foo\nx", 96, false, {{0, 15}, {16, 1}}},
        {"narrower than 2m + 15 wraps nothing", "abcdefghijklmnop", 26, true, {{0, 16}}},
        {"2m + 15 wraps one byte per line", "abc", 27, true, {{0, 1}, {1, 1}, {2, 1}}},
        {"720 px: 88 bytes per line", std::string(87, 'a') + " " + std::string(10, 'b'), 720, true,
         {{0, 88}, {88, 10}}},
        {"720 px: space just past the room", std::string(88, 'a') + " b", 720, true,
         {{0, 88}, {88, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextView& view = make(c.text, c.width);
        text_view_set_wrap(view, c.wrap);
        EXPECT_EQ(layout(view), c.lines);
    }
}

TEST_F(TextViewTest, RoundedModeWidensTheMargin) {
    RoundedMode rounded;
    TextView& view = make("abcdefghijkl");
    EXPECT_EQ(text_view_margin(view), 14);
    EXPECT_EQ(layout(view), (Lines{{0, 8}, {8, 4}}));  // 96 - 28 - 4 = 64 px
    // A margin above the rounded inset of 14 is kept, since the greater of the two is used.
    text_view_set_margin(view, 20);
    EXPECT_EQ(text_view_margin(view), 20);
}

TEST_F(TextViewTest, VisibleLinesAndLineOrigins) {
    TextView& view = make("abcdefghijkl");
    EXPECT_EQ(text_view_visible_lines(view), 3);
    view.base.y1 = 20;  // less than one line: still 1
    EXPECT_EQ(text_view_visible_lines(view), 1);
    struct Case {
        int alignment;
        int length;
        int origin;
    };
    // Free space is 96 - 12 - 8 * length.
    const Case cases[] = {{0, 2, 6}, {1, 2, 6 + 34}, {2, 2, 6 + 68}, {-1, 3, 6 + 60}, {1, 12, 6}};
    // The line is passed in by hand, so its length need not come from the layout. Two bytes leave
    // 84 - 16 = 68 px; -1 behaves like right alignment, and 12 bytes are wider than the 84 px and
    // fall back to the left edge.
    for (const Case& c : cases) {
        text_view_set_alignment(view, c.alignment);
        EXPECT_EQ(text_view_line_origin(view, VisualLine{0, c.length}), c.origin) << c.alignment;
    }
}

TEST_F(TextViewTest, CursorLineTakesTheUpperLineAtAWrapPoint) {
    TextView& view = make("abcdefghijklm");  // (0, 10), (10, 3)
    const std::vector<VisualLine> lines = text_view_layout(view);
    // Position 10 both ends the first line and starts the second, and the upper one has to win. 13
    // is the end of the text, and 500, far beyond it, is answered with the last line.
    const std::pair<int, int> cases[] = {{0, 0}, {9, 0}, {10, 0}, {11, 1}, {13, 1}, {500, 1}};
    for (auto [cursor, line] : cases) {
        view.cursor = cursor;
        EXPECT_EQ(text_view_cursor_line(view, lines), line) << cursor;
    }
}

struct ViewState {
    std::string text;
    int cursor, first_line;
};

// One scenario: the starting text and positions, the keys sent in order, each of which must be
// taken, then the state expected at the end and how often on_changed ran.
struct KeyCase {
    const char* name;
    std::string text;
    int cursor, first_line;
    std::vector<Key> sequence;
    ViewState want;
    int changes;
};

// A key with no text, as for the cursor keys; a handler that wants a printable byte finds none in
// it.
Key k(unsigned long keysym) { return {keysym, ""}; }

const std::string ten_lines = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9";
// Paragraph 0 wraps into (0, 6) and (6, 5).
const std::string paragraphs = "hello world\nab\nxyz";

TEST_F(TextViewTest, KeySequences) {
    const KeyCase cases[] = {
        {"Down keeps the column, clipped to a shorter paragraph", paragraphs, 8, 0,
         {k(keys::down)}, {paragraphs, 14, 0}, 0},
        {"Down twice then past the last paragraph", paragraphs, 8, 0,
         {k(keys::down), k(keys::down), k(keys::down)}, {paragraphs, 17, 1}, 0},
        {"Up walks back by paragraphs", paragraphs, 17, 1,
         {k(keys::up), k(keys::up), k(keys::up)}, {paragraphs, 2, 0}, 0},
        {"Up from paragraph 0 does not scroll", paragraphs, 3, 2, {k(keys::up)}, {paragraphs, 3, 2}, 0},
        {"Home and End act on paragraphs", paragraphs, 8, 0, {k(keys::home)}, {paragraphs, 0, 0}, 0},
        {"End from the first visual line", paragraphs, 2, 0, {k(keys::end)}, {paragraphs, 11, 0}, 0},
        {"End stops before the line feed", "ab\ncd", 0, 0, {k(keys::end)}, {"ab\ncd", 2, 0}, 0},
        {"Home on an empty paragraph", "ab\n\ncd", 3, 0, {k(keys::home)}, {"ab\n\ncd", 3, 0}, 0},
        {"End and Down reach the empty last line", "abc\n", 0, 0,
         {k(keys::end), k(keys::down), k(keys::right)}, {"abc\n", 4, 0}, 0},
        {"Left and Right stop at the ends", "ab", 0, 0,
         {k(keys::left), k(keys::right), k(keys::right), k(keys::right)}, {"ab", 2, 0}, 0},
        {"Down scrolls to keep the cursor in sight", ten_lines, 0, 0,
         {k(keys::down), k(keys::down), k(keys::down)}, {ten_lines, 6, 1}, 0},
        {"Page Down keeps the last page full", ten_lines, 0, 0,
         {k(keys::page_down), k(keys::page_down), k(keys::page_down), k(keys::page_down)},
         {ten_lines, 0, 7}, 0},
        {"Page Up stops at 0", ten_lines, 0, 5, {k(keys::page_up), k(keys::page_up)}, {ten_lines, 0, 0}, 0},
        {"Page Down on a short text", "ab", 0, 0, {k(keys::page_down)}, {"ab", 0, 0}, 0},
        {"a cursor key after paging scrolls back", ten_lines, 0, 0,
         {k(keys::page_down), k(keys::page_down), k(keys::right)}, {ten_lines, 1, 0}, 0},
        {"typing inserts at the cursor", "xy", 1, 0, typing("ab"), {"xaby", 3, 0}, 2},
        {"Return and keypad Enter insert line feeds", "xy", 1, 0,
         {k(keys::return_key), k(keys::keypad_enter)}, {"x\n\ny", 3, 0}, 2},
        {"Tab inserts a tab byte", "xy", 1, 0, {{keys::tab, "\t"}}, {"x\ty", 2, 0}, 1},
        {"BackSpace", "xyz", 2, 0, {k(keys::backspace), k(keys::backspace), k(keys::backspace)},
         {"z", 0, 0}, 2},
        {"Delete", "xyz", 1, 0, {k(keys::delete_key), k(keys::delete_key), k(keys::delete_key)},
         {"x", 1, 0}, 2},
        {"typing scrolls down with the cursor", ten_lines, 19, 7, {k(keys::return_key)},
         {ten_lines + "\n", 20, 8}, 1},
        {"control bytes inside a key are skipped", "", 0, 0, {{'a', "a\x01" "b"}}, {"ab", 2, 0}, 1},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives for the whole test, so the counter has to start afresh for each case.
        changes = 0;
        TextView& view = make(c.text);
        view.cursor = c.cursor;
        view.first_line = c.first_line;
        // Turned off so that the check at the end shows the keys switched the caret on again, even
        // those that moved nothing.
        view.caret_on = 0;
        for (const Key& key : c.sequence)
            EXPECT_TRUE(text_view_key(view, key.keysym, key.chars.c_str()));
        EXPECT_EQ(view.base.text, c.want.text);
        EXPECT_EQ(view.cursor, c.want.cursor);
        EXPECT_EQ(view.first_line, c.want.first_line);
        EXPECT_EQ(changes, c.changes);
        EXPECT_TRUE(view.caret_on);
    }
}

TEST_F(TextViewTest, DeleteDoesNotScrollButBackSpaceDoes) {
    TextView& view = make(ten_lines);
    view.cursor = 0;
    view.first_line = 5;
    EXPECT_TRUE(text_view_key(view, keys::delete_key, ""));
    EXPECT_EQ(view.first_line, 5);
    view.cursor = 2;
    EXPECT_TRUE(text_view_key(view, keys::backspace, ""));
    EXPECT_EQ(view.cursor, 1);
    EXPECT_EQ(view.first_line, 1);
}

TEST_F(TextViewTest, ReadOnlyViewPassesEditingKeysOn) {
    TextView& view = make("ab\ncd");
    text_view_set_editable(view, false);
    const Key editing[] = {{'x', "x"}, {keys::tab, "\t"}, {keys::return_key, "\r"},
                           {keys::keypad_enter, "\r"}, {keys::backspace, "\b"},
                           {keys::delete_key, ""}, {0xFF1B, "\x1b"}};
    // With bytes on both sides of the cursor, BackSpace and Delete would each have something to
    // remove, so the unchanged text shows that the switch stopped them.
    view.cursor = 1;
    for (const Key& key : editing) EXPECT_FALSE(text_view_key(view, key.keysym, key.chars.c_str()));
    EXPECT_EQ(view.base.text, "ab\ncd");
    // Read-only stops editing but not moving: each of these is taken, even where the cursor or the
    // view is already at its end, and none reports a change.
    for (unsigned long nav : {keys::right, keys::down, keys::home, keys::end, keys::up,
                              keys::left, keys::page_down, keys::page_up})
        EXPECT_TRUE(text_view_key(view, nav, ""));
    EXPECT_EQ(changes, 0);
}

TEST_F(TextViewTest, EditingLimitsAndSwitches) {
    TextView& view = make("abc");
    view.cursor = 3;
    text_view_set_max_length(view, 4);
    // One byte is free below the limit of 4, so "x" goes in and "yz" is dropped; the whole key
    // counts as one change.
    EXPECT_TRUE(text_view_key(view, 'x', "xyz"));
    EXPECT_EQ(view.base.text, "abcx");
    EXPECT_TRUE(text_view_key(view, keys::return_key, ""));
    EXPECT_TRUE(text_view_key(view, keys::tab, "\t"));
    EXPECT_EQ(view.base.text, "abcx");
    EXPECT_EQ(changes, 1);  // Return and Tab on a full text change nothing
    // A typed key on a full text reaches the insertion loop and still reports a change.
    EXPECT_TRUE(text_view_key(view, 'q', "q"));
    EXPECT_EQ(view.base.text, "abcx");
    EXPECT_EQ(changes, 2);
    text_view_set_accepts_tab(view, false);
    text_view_set_accepts_return(view, false);
    // The text is still full here. Both keys now return false where they returned true before,
    // because the switches are asked before the limit is.
    EXPECT_FALSE(text_view_key(view, keys::tab, "\t"));
    EXPECT_FALSE(text_view_key(view, keys::return_key, "\r"));
    // The limit of 4 also holds for a text set by the program: the first four bytes stay and the
    // rest is cut.
    text_view_set_text(view, "123456");
    EXPECT_EQ(view.base.text, "1234");
    EXPECT_EQ(view.cursor, 0);
}

TEST_F(TextViewTest, KeysNeedFocusAndSensitivity) {
    TextView& view = make("ab");
    view.base.has_focus = 0;
    EXPECT_FALSE(text_view_key(view, keys::right, ""));
    // Focus is given back before sensitivity is taken away, so each refusal has exactly one cause.
    view.base.has_focus = 1;
    view.base.sensitive = 0;
    EXPECT_FALSE(text_view_key(view, keys::right, ""));
    EXPECT_EQ(view.cursor, 0);
}

TEST_F(TextViewTest, SetTextResetsCursorAndScrollWithoutNotifying) {
    TextView& view = make(ten_lines);
    view.cursor = 9;
    view.first_line = 4;
    text_view_set_text(view, "new");
    EXPECT_EQ(view.cursor, 0);
    EXPECT_EQ(view.first_line, 0);
    EXPECT_EQ(changes, 0);
}

TEST_F(TextViewTest, PressPlacesTheCursorOnTheRowAndNearestBoundary) {
    struct Case {
        int x, y, first_line;
        int cursor;
    };
    // Lines of `paragraphs`: (0, 6) "hello ", (6, 5) "world", (12, 2) "ab", (15, 3) "xyz".
    const Case cases[] = {
        {30, 24, 0, 9},   // row 1, three bytes in
        {1, 24, 0, 6},    // left of the text: the line's start
        {10, 8, 0, 0},    // half way between 0 and 1: the left one
        {11, 8, 0, 1},
        {90, 40, 0, 14},  // past the end of "ab"
        {14, 2, 0, 1},    // above the margin counts as row 0
        {14, 8, 2, 13},   // scrolled by two lines
        {14, 59, 2, 16},  // a row past the last line: the last line, "xyz"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " first " << c.first_line);
        TextView& view = make(paragraphs);
        // make gives the view focus, so it is cleared here to show that the press itself brings it
        // back.
        view.base.has_focus = 0;
        view.first_line = c.first_line;
        EXPECT_TRUE(text_view_press(view, c.x, c.y, 1));
        EXPECT_EQ(view.cursor, c.cursor);
        EXPECT_EQ(view.first_line, c.first_line);  // a press never scrolls
        EXPECT_TRUE(view.base.has_focus);
    }
}

TEST_F(TextViewTest, PressBelowTheOnlyLineAndPressesNotTaken) {
    TextView& view = make("ab");
    // y = 55 is row 3 of a text with one line, so that line is used, and x lies past its end,
    // which puts the cursor after the last byte.
    EXPECT_TRUE(text_view_press(view, 90, 55, 1));
    EXPECT_EQ(view.cursor, 2);
    // Each refusal has one cause: a point right of the box, then a button other than 1, then an
    // insensitive view. A press taken at x = 10 would move the cursor to 0, so the 2 checked at
    // the end shows that none of them acted.
    EXPECT_FALSE(text_view_press(view, 97, 10, 1));
    EXPECT_FALSE(text_view_press(view, 10, 10, 2));
    view.base.sensitive = 0;
    EXPECT_FALSE(text_view_press(view, 10, 10, 1));
    EXPECT_EQ(view.cursor, 2);
}

// The wheel moves the first line three at a time and clamps where Page Up and Page Down clamp
// (ten lines, three visible: the last page starts at line 7).
TEST_F(TextViewTest, WheelScrollsThreeLinesAndClampsLikePaging) {
    struct Case {
        const char* name;
        std::string text;
        int first_line;
        std::vector<int> notches;  // button numbers
        int want_first_line;
    };
    // From 0, four notches down give 3, 6, 7 and 7, since the last page starts at 10 - 3. From 9
    // one notch gives min(12, 7) = 7, so a step down can move the view up. From 2, one notch up
    // would give -1 and is held at 0.
    const Case cases[] = {
        {"one notch down", ten_lines, 0, {5}, 3},
        {"down stops with the last page full", ten_lines, 0, {5, 5, 5, 5}, 7},
        {"down from past the end comes back like Page Down", ten_lines, 9, {5}, 7},
        {"up", ten_lines, 7, {4}, 4},
        {"up stops at 0", ten_lines, 2, {4, 4}, 0},
        {"down on a short text", "ab", 0, {5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextView& view = make(c.text);
        view.base.has_focus = 0;
        // Placed off 0 and with the focus cleared, so that a wheel handler that moved the cursor
        // or took the focus would be noticed.
        view.cursor = 1;
        view.first_line = c.first_line;
        for (int number : c.notches) EXPECT_TRUE(text_view_wheel(view, 10, 10, number));
        EXPECT_EQ(view.first_line, c.want_first_line);
        EXPECT_EQ(view.cursor, 1);
        EXPECT_FALSE(view.base.has_focus);
    }
    // Page Down from the same place lands on the same line.
    TextView& paged = make(ten_lines);
    paged.first_line = 9;
    EXPECT_TRUE(text_view_key(paged, keys::page_down, ""));
    EXPECT_EQ(paged.first_line, 7);
}

TEST_F(TextViewTest, WheelTakesOnlyButtonsFourAndFiveOverAVisibleSensitiveView) {
    TextView& view = make(ten_lines);
    view.first_line = 3;
    for (int number : {1, 2, 3, 6, 7}) EXPECT_FALSE(text_view_wheel(view, 10, 10, number)) << number;
    EXPECT_FALSE(text_view_wheel(view, 97, 10, 5));  // outside the box
    view.base.sensitive = 0;
    EXPECT_FALSE(text_view_wheel(view, 10, 10, 5));
    // Sensitivity is restored before the view is hidden, so the next refusal comes from visibility
    // alone. The buttons used here, 4 and 5, are ones the wheel would otherwise take.
    view.base.sensitive = 1;
    view.base.visible = 0;
    EXPECT_FALSE(text_view_wheel(view, 10, 10, 4));
    EXPECT_EQ(view.first_line, 3);
    // The press handler still takes only the primary button.
    view.base.visible = 1;
    EXPECT_FALSE(text_view_press(view, 10, 10, 5));
}

TEST_F(TextViewTest, FirstLineLimitsFollowTheLineCount) {
    TextView& view = make(ten_lines);  // 10 lines, 3 visible
    const Style style = widget_style(view.base);
    EXPECT_EQ(text_view_line_count(view), 10);
    EXPECT_EQ(text_view_max_first_line(view, style), 7);
    // The argument is 64 bits wide: a value such as 2 to the power 40 has to be clamped before it
    // is narrowed to int, or its high bits would be lost.
    const std::pair<int64_t, int> cases[] = {{-5, 0}, {0, 0}, {6, 6}, {7, 7}, {8, 7}, {int64_t{1} << 40, 7}};
    for (auto [first_line, clamped] : cases)
        EXPECT_EQ(text_view_clamp_first_line(view, style, first_line), clamped) << first_line;
    text_view_set_text(view, "a\nb");
    // Two lines with three visible would give 2 - 3 = -1, and the limit is held at 0.
    EXPECT_EQ(text_view_max_first_line(view, style), 0);
}

TEST_F(TextViewTest, TheLineIndexFollowsTheBoxAndATextAssignedDirectly) {
    TextView& view = make("abcdefghijklmnop");
    EXPECT_EQ(text_view_line_count(view), 2);
    // The edge is assigned with no setter called, so the next query has to see that the lines it
    // knows belong to another width. The 16 bytes then make four lines of 4.
    view.base.x1 = 48;  // 48 - 12 - 4 = 32 px: 4 bytes a line
    EXPECT_EQ(text_view_line_count(view), 4);
    text_view_set_margin(view, 2);  // 48 - 4 - 4 = 40 px: (0, 5), (5, 5), (10, 5), (15, 1)
    EXPECT_EQ(text_view_line_count(view), 4);
    // 15 ends the line (10, 5) and starts (15, 1), and the upper line wins; 16, the end of the
    // text, is on the last line alone.
    EXPECT_EQ(text_view_line_of(view, 15), 2);
    EXPECT_EQ(text_view_line_of(view, 16), 3);
    view.base.text = "ab\ncd\nef";  // a different length is noticed
    EXPECT_EQ(text_view_line_count(view), 3);
    // The new text has lines (0, 2), (3, 2) and (6, 2), so position 4 falls inside "cd".
    EXPECT_EQ(text_view_line_of(view, 4), 1);
}

TEST_F(TextViewTest, ATextTooLongForTheCursorIsCutWithANote) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t longest;
        std::size_t kept;
        std::string note;
    };
    // 202 bytes with line feeds at 50 and 101. With a longest of 180 the cut keeps 102 bytes, up
    // to and including the second line feed, and the note reports the other 100.
    const std::string lines = std::string(50, 'a') + "\n" + std::string(50, 'b') + "\n" + std::string(100, 'c');
    const Case cases[] = {
        {"short enough", "abc", 100, 3, ""},
        {"exactly the longest", std::string(100, 'x'), 100, 100, ""},
        {"cut after the last line feed that fits", lines, 180, 102, "[100 more bytes not shown]"},
        {"one long line is cut inside", std::string(300, 'x'), 200, 136, "\n[164 more bytes not shown]"},
        {"a line feed just before the cut", std::string(135, 'x') + "\n" + std::string(100, 'y'), 200,
         136, "[100 more bytes not shown]"},
    };
    // Where no line feed is in reach, the cut falls 64 bytes before the limit: 200 - 64 = 136 kept
    // and 300 - 136 = 164 reported. The note then starts with a line feed of its own; after a cut
    // at a line end the text already has one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextCut cut = text_view_cut(c.text, c.longest);
        EXPECT_EQ(cut.kept, c.kept);
        EXPECT_EQ(cut.note, c.note);
        // The note is to be shown after the kept text, so both together have to stay within the
        // limit.
        EXPECT_LE(cut.kept + cut.note.size(), c.longest);
    }
}

// A text past 2 GB as sparse memory: untouched pages cost nothing, and the cut reads only the
// stretch before the limit.
TEST_F(TextViewTest, ATextPastTwoGigabytesIsCutToWhatTheCursorAddresses) {
    // 2 GiB plus 16 MiB, more than a signed 32-bit position can reach.
    const std::size_t size = (std::size_t{1} << 31) + (std::size_t{1} << 24);
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure with MAP_FAILED, not with a null pointer. The assertion ends the test
    // here, before anything is written.
    ASSERT_NE(memory, MAP_FAILED);
    char* bytes = static_cast<char*>(memory);
    // A view carries its size and copies nothing. Untouched pages read as zero bytes, which is why
    // the length must not come from a search for a NUL.
    const std::string_view text(bytes, size);
    // Near enough to the limit for the backward search to find it. The zero bytes around it hold
    // no other line feed, so the cut can fall in one place only.
    const std::size_t feed = text_view_longest - 5000;
    bytes[feed] = '\n';
    TextCut cut = text_view_cut(text);
    EXPECT_EQ(cut.kept, feed + 1);
    EXPECT_EQ(cut.note, "[" + std::to_string(size - feed - 1) + " more bytes not shown]");
    EXPECT_LE(cut.kept + cut.note.size(), text_view_longest);
    bytes[feed] = 'x';  // no line feed in reach: cut inside the line
    cut = text_view_cut(text);
    // The last 64 bytes below the limit are left for the note, which has to fit with its leading
    // line feed and a count of many digits.
    EXPECT_EQ(cut.kept, text_view_longest - 64);
    EXPECT_EQ(cut.note.front(), '\n');
    EXPECT_LE(cut.kept + cut.note.size(), text_view_longest);
    // The cursor and the line starts are ints, so the longest text has to stay within their range.
    EXPECT_LE(text_view_longest, static_cast<std::size_t>(INT32_MAX));
    // The checks after the mapping are EXPECTs, which carry on after a failure, so the memory is
    // given back either way.
    munmap(memory, size);
}

}  // namespace
