// Label layout: mnemonic markers and greedy wrapping at spaces, with 8 px per byte.
#include <gtest/gtest.h>

#include "tests/widgets/fontless.h"
#include "widgets/label.h"

namespace {

using Lines = std::vector<std::string>;

// Checks how a label turns its text into display lines: markers are stripped first, then the
// result is wrapped at spaces if wrapping is on. The tests create a label through the shared
// connection, which must be set up before label_new, then set its fields directly and lay it out
// again. Selection reset and the fallback line height are covered as well.
class LabelLayout : public ::testing::Test {
protected:
    void SetUp() override {
        set_current_theme(nullptr);
        use_fontless_connection();
    }
    Lines layout(Label& label) { return label_layout(label, widget_style(label.base)); }
};

TEST_F(LabelLayout, MnemonicMarkersAreRemovedOnlyWithUseUnderline) {
    struct Case {
        const char* text;
        bool use_underline;
        const char* shown;
    };
    // Pairs are read from the left: in "&&&" the first two give one "&" and the lone last one
    // vanishes.
    const Case cases[] = {
        {"&File", true, "File"},   {"A&&B", true, "A&B"},   {"AB&", true, "AB"},
        {"&&&", true, "&"},        {"&&&&", true, "&&"},    {"", true, ""},
        {"A&&B", false, "A&&B"},   {"&File", false, "&File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Label& label = owned(label_new(c.text, 0, 0, 200));
        label.use_underline = c.use_underline;
        EXPECT_EQ(label_display_text(label), c.shown);
        EXPECT_EQ(layout(label), Lines{c.shown});
    }
}

TEST_F(LabelLayout, WithoutWrapEverythingIsOneLineEvenAcrossLineFeeds) {
    // The width of 40 px has no effect here, and the line feed stays inside the single line.
    Label& label = owned(label_new("one two\nthree four five six", 0, 0, 40));
    EXPECT_EQ(layout(label), Lines{"one two\nthree four five six"});
}

TEST_F(LabelLayout, WrapFillsLinesGreedilyWithinTheInset) {
    // Plain mode: the room is width - 4. A width of 92 leaves 88 px = 11 bytes.
    struct Case {
        const char* text;
        int width;
        Lines lines;
    };
    // With a width of 91 the room is 87 px, too little for the 88 px of "aaa bbb ccc". The last
    // case relies on label_new turning use_underline on.
    const Case cases[] = {
        {"aaa bbb ccc ddd", 92, {"aaa bbb ccc", "ddd"}},       // 11 bytes fit exactly
        {"aaa bbb ccc ddd", 91, {"aaa bbb", "ccc ddd"}},       // one pixel less
        {"averyveryverylongword x", 92, {"averyveryverylongword", "x"}},  // never cut
        {"x averyveryverylongword", 92, {"x", "averyveryverylongword"}},
        {"a  b", 92, {"a  b"}},                                // empty word kept
        {"", 92, {""}},                                        // one empty line
        {"&Open file now", 92, {"Open file", "now"}},          // markers removed first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Label& label = owned(label_new(c.text, 0, 0, c.width));
        label.wrap = 1;
        EXPECT_EQ(layout(label), c.lines);
    }
}

TEST_F(LabelLayout, RoundedModeWidensTheInset) {
    RoundedMode rounded;
    // Inset 14 on each side: 120 - 28 = 92 px = 11 bytes.
    Label& label = owned(label_new("aaa bbb ccc ddd", 0, 0, 120));
    label.wrap = 1;
    EXPECT_EQ(layout(label), (Lines{"aaa bbb ccc", "ddd"}));
    // Moving the right edge is enough, since the room is worked out anew at each layout: 115 - 28
    // = 87.
    label.base.x1 = 115;  // room 87 px
    EXPECT_EQ(layout(label), (Lines{"aaa bbb", "ccc ddd"}));
}

TEST_F(LabelLayout, SetTextClearsTheSelection) {
    Label& label = owned(label_new("hello", 0, 0, 100));
    // Offsets into "hello" would mean nothing in the new text; -1 marks no selection.
    label_set_selection(label, 1, 3);
    label.selectable = 1;
    label_set_text(label, "world");
    EXPECT_EQ(label.base.text, "world");
    EXPECT_EQ(label.selection_start, -1);
    EXPECT_EQ(label.selection_end, -1);
}

TEST_F(LabelLayout, LineHeightFallsBackTo14WithoutAFont) {
    EXPECT_EQ(label_line_height(Style{}), 14);
}

}  // namespace
