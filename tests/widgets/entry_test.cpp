// Entry: keys, presses, drags, filters and scrolling as exact byte and pixel numbers.
// Without a font every byte is 8 px wide; the box is (10, 0) to (110, 32), so in plain mode the
// text starts at x = 18 and the visible width V is 84 px.
#include <gtest/gtest.h>

#include "tests/widgets/fontless.h"
#include "widgets/entry.h"

namespace {

// Drives a text entry through its key, press, drag and setter calls and checks the state left
// behind. A fixture builds a focused entry with callbacks that count changes and activations;
// tables of cases then feed it input and compare the result. The bytes between anchor and cursor
// are the selection, and equal values mean there is none. Cursor and anchor count bytes while
// scroll_x counts pixels, so at 8 px per byte a caret at byte 20 sits at 160 px and needs a scroll
// of 160 - 84 = 76.
struct EntryState {
    std::string text;
    int cursor, anchor, scroll_x;
};

// EXPECT rather than ASSERT lets one failing case report all its wrong fields; the caller's
// SCOPED_TRACE tells which case it was.
void expect_state(const Entry& entry, const EntryState& want) {
    EXPECT_EQ(entry.base.text, want.text);
    EXPECT_EQ(entry.cursor, want.cursor);
    EXPECT_EQ(entry.anchor, want.anchor);
    EXPECT_EQ(entry.scroll_x, want.scroll_x);
}

class EntryTest : public ::testing::Test {
protected:
    // A selected theme can turn rounded mode on, which moves the text start from 18 to 24 and
    // would shift the pixel numbers below.
    void SetUp() override { set_current_theme(nullptr); }

    // A focused entry holding `text` with the given cursor and anchor.
    Entry& make(const std::string& text, int cursor = -1, int anchor = -1) {
        // entry_set_text leaves the cursor at the end and scrolls to it, so a negative cursor
        // argument means "at the end". Assigning cursor afterwards does not scroll: 20 bytes with
        // cursor 0 still start at scroll_x 76.
        Entry& entry = owned(entry_new(nullptr, 0, 0, nullptr, &fontless_context(), 10, 0, 100, 32));
        entry_set_text(entry, text);
        if (cursor >= 0) entry.cursor = cursor;
        // Without an explicit anchor there is no selection.
        entry.anchor = anchor >= 0 ? anchor : entry.cursor;
        entry.base.has_focus = 1;
        // The callbacks capture the fixture, so several entries made in one test share the same
        // two counters.
        entry.on_changed = [this] { ++changes; };
        entry.on_activate = [this] { ++activations; };
        return entry;
    }

    // Feeds the keys and returns how many were taken.
    static int press_keys(Entry& entry, const std::vector<Key>& sequence) {
        int taken = 0;
        for (const Key& key : sequence) taken += entry_key(entry, key.keysym, key.chars.c_str());
        return taken;
    }

    // Each test gets a fresh fixture and starts at 0, but a loop over cases has to reset the
    // counters itself.
    int changes = 0;
    int activations = 0;
};

// A key without text, so the entry can act on the keysym alone.
Key k(unsigned long keysym) { return {keysym, ""}; }

// Taken and changes are separate because a key can be consumed without an edit: BackSpace at 0
// gives taken 1 and changes 0. The cases are filled by position, so the field order matters.
struct KeyCase {
    const char* name;
    std::string text;
    int cursor, anchor;
    std::vector<Key> sequence;
    EntryState want;
    int taken;
    int changes;
};

TEST_F(EntryTest, KeySequences) {
    // In the first case anchor 1 and cursor 4 select "xyz"; the "a" replaces it, giving "0a9", and
    // the "b" goes in at 2, giving "0ab9" with two changes. The literal "\x7f" "c" is split
    // because the hex escape would otherwise take the c as another digit.
    const KeyCase cases[] = {
        {"typing replaces the selection", "0xyz9", 4, 1, typing("ab"), {"0ab9", 3, 3, 0}, 2, 2},
        {"Left collapses to the left end", "hello", 4, 1, {k(keys::left)}, {"hello", 1, 1, 0}, 1, 0},
        {"Right collapses to the right end", "hello", 1, 4, {k(keys::right)}, {"hello", 4, 4, 0}, 1, 0},
        {"Left and Right step and stop", "ab", 1, 1,
         {k(keys::left), k(keys::left), k(keys::right), k(keys::right), k(keys::right)},
         {"ab", 2, 2, 0}, 5, 0},
        {"Home and End", "hello", 2, 2, {k(keys::home)}, {"hello", 0, 0, 0}, 1, 0},
        {"End drops the selection", "hello", 0, 3, {k(keys::end)}, {"hello", 5, 5, 0}, 1, 0},
        {"BackSpace deletes before the cursor", "abc", 2, 2, {k(keys::backspace)}, {"ac", 1, 1, 0}, 1, 1},
        {"BackSpace at 0 changes nothing", "abc", 0, 0, {k(keys::backspace)}, {"abc", 0, 0, 0}, 1, 0},
        {"Delete at the cursor", "abc", 1, 1, {k(keys::delete_key)}, {"ac", 1, 1, 0}, 1, 1},
        {"Delete at the end changes nothing", "abc", 3, 3, {k(keys::delete_key)}, {"abc", 3, 3, 0}, 1, 0},
        {"BackSpace removes the selection", "abcdef", 1, 4, {k(keys::backspace)}, {"aef", 1, 1, 0}, 1, 1},
        {"Delete removes the selection", "abcdef", 5, 2, {k(keys::delete_key)}, {"abf", 2, 2, 0}, 1, 1},
        {"typing in the middle", "ad", 1, 1, typing("bc"), {"abcd", 3, 3, 0}, 2, 2},
        {"several bytes in one key", "", 0, 0, {text_key("xyz")}, {"xyz", 3, 3, 0}, 1, 1},
        {"control bytes inside a key are skipped", "", 0, 0, {text_key("a\tb\x7f" "c")}, {"abc", 3, 3, 0}, 1, 1},
        {"Tab, Up, Down, Escape and F1 pass on", "ab", 1, 1,
         {{keys::tab, "\t"}, k(keys::up), k(keys::down), {0xFF1B, "\x1b"}, k(0xFFBE)},
         {"ab", 1, 1, 0}, 0, 0},
        {"Return activates without editing", "ab", 1, 0, {k(keys::return_key), k(keys::keypad_enter)},
         {"ab", 1, 0, 0}, 2, 0},
        {"typing scrolls to keep the caret V px right of the origin", "", 0, 0,
         typing("abcdefghijklmnopqrst"), {"abcdefghijklmnopqrst", 20, 20, 76}, 20, 20},
        {"Home scrolls back, End forward", "abcdefghijklmnopqrst", 20, 20,
         {k(keys::home)}, {"abcdefghijklmnopqrst", 0, 0, 0}, 1, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        changes = activations = 0;
        Entry& entry = make(c.text, c.cursor, c.anchor);
        // Cleared so that the check at the end shows the keys turned it on. That also holds for
        // the case whose keys are all passed on.
        entry.caret_on = 0;
        EXPECT_EQ(press_keys(entry, c.sequence), c.taken);
        expect_state(entry, c.want);
        EXPECT_EQ(changes, c.changes);
        EXPECT_TRUE(entry.caret_on);
    }
}

TEST_F(EntryTest, ReturnCountsActivationsAlsoWhenNotEditable) {
    Entry& entry = make("path");
    // Read-only blocks edits but not movement or activation. Refused editing keys return false, so
    // the caller can offer them elsewhere.
    entry_set_editable(entry, false);
    EXPECT_TRUE(entry_key(entry, keys::return_key, "\r"));
    EXPECT_TRUE(entry_key(entry, keys::keypad_enter, "\r"));
    EXPECT_EQ(activations, 2);
    EXPECT_TRUE(entry_key(entry, keys::left, ""));
    EXPECT_FALSE(entry_key(entry, 'x', "x"));
    EXPECT_FALSE(entry_key(entry, keys::backspace, "\b"));
    EXPECT_EQ(entry.base.text, "path");
}

TEST_F(EntryTest, KeysNeedFocusAndSensitivity) {
    Entry& entry = make("ab");
    entry.base.has_focus = 0;
    // Without focus a key must leave the caret alone, unlike a passed-on key in a focused entry.
    entry.caret_on = 0;
    EXPECT_FALSE(entry_key(entry, 'x', "x"));
    EXPECT_FALSE(entry.caret_on);
    entry.base.has_focus = 1;
    // Focus is back, so only the missing sensitivity can refuse Return here.
    entry.base.sensitive = 0;
    EXPECT_FALSE(entry_key(entry, keys::return_key, ""));
    EXPECT_EQ(activations, 0);
}

TEST_F(EntryTest, FiltersApplyToTypingAndToSetText) {
    // Both ways into the text must filter alike. A max_length of 0 means no limit, and case modes
    // other than 1 and 2 leave bytes as they are. Only accepted bytes count toward the limit:
    // "1x2y3" with digits only and a limit of 2 gives "12", where cutting first would leave "1".
    struct Case {
        const char* name;
        bool digits_only;
        int case_mode;
        int max_length;
        const char* typed;
        const char* set;
        const char* typed_result;
        const char* set_result;
    };
    const Case cases[] = {
        {"digits only", true, 0, 0, "a1b2", "x9y8", "12", "98"},
        {"upper case", false, 1, 0, "ab-Z", "aB1z", "AB-Z", "AB1Z"},
        {"lower case", false, 2, 0, "AB-z", "Ab1Z", "ab-z", "ab1z"},
        {"other case modes keep bytes", false, 3, 0, "aB", "Ab", "aB", "Ab"},
        {"max length", false, 0, 3, "1234", "12345", "123", "123"},
        {"digits and max length", true, 0, 2, "a1b2c3", "1x2y3", "12", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entry& entry = make("");
        entry_set_digits_only(entry, c.digits_only);
        entry_set_case_mode(entry, c.case_mode);
        entry_set_max_length(entry, c.max_length);
        press_keys(entry, typing(c.typed));
        EXPECT_EQ(entry.base.text, c.typed_result);
        entry_set_text(entry, c.set);
        EXPECT_EQ(entry.base.text, c.set_result);
        // The cursor follows the filtered text, not the longer string passed in.
        EXPECT_EQ(entry.cursor, static_cast<int>(entry.base.text.size()));
        EXPECT_EQ(entry.anchor, entry.cursor);
    }
}

TEST_F(EntryTest, RejectedBytesStillReportAChange) {
    Entry& entry = make("123");
    entry_set_digits_only(entry, true);
    // The key is taken and on_changed runs although the text stays "123", so a handler cannot
    // assume that the text differs.
    EXPECT_TRUE(entry_key(entry, 'a', "a"));
    EXPECT_EQ(changes, 1);
    // The limit equals the current length, so even a digit is now rejected.
    entry_set_max_length(entry, 3);
    EXPECT_TRUE(entry_key(entry, '4', "4"));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(entry.base.text, "123");
    // A rejected byte typed over a selection still removes the selection.
    entry.anchor = 0;
    EXPECT_TRUE(entry_key(entry, 'q', "q"));
    EXPECT_EQ(entry.base.text, "");
}

TEST_F(EntryTest, SetTextKeepsControlBytesAndNeverCallsChanged) {
    Entry& entry = make("");
    // The same tab arriving in a key press would be skipped; set directly it is stored.
    entry_set_text(entry, "a\tb");
    EXPECT_EQ(entry.base.text, "a\tb");
    EXPECT_EQ(changes, 0);
}

TEST_F(EntryTest, SetTextResetsAndReappliesScrolling) {
    Entry& entry = make("");
    // A stale offset that would hide the 16 px of "ab" if it survived.
    entry.scroll_x = 40;
    entry_set_text(entry, "ab");
    EXPECT_EQ(entry.scroll_x, 0);
    entry_set_text(entry, std::string(30, 'x'));  // 240 px, V = 84
    EXPECT_EQ(entry.scroll_x, 156);
}

TEST_F(EntryTest, PressPlacesTheCursorAtTheNearestBoundary) {
    struct Case {
        int x;
        int cursor;
    };
    // "abcd" starts at x = 18; boundaries at 18, 26, 34, 42, 50.
    const Case cases[] = {
        {10, 0}, {18, 0}, {21, 0}, {22, 0} /* exactly half way: the left one */, {23, 1},
        {30, 1}, {31, 2}, {49, 4}, {110, 4},
    };
    // Halfway between 18 and 26 is 22, which still gives cursor 0, while 23 gives 1. Positions
    // beyond either end of the text clamp to 0 or 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Entry& entry = make("abcd", 4, 4);
        // Focus and caret start off so that the press has to set both.
        entry.base.has_focus = 0;
        entry.caret_on = 0;
        EXPECT_TRUE(entry_press(entry, c.x, 16, 1));
        EXPECT_EQ(entry.cursor, c.cursor);
        EXPECT_EQ(entry.anchor, c.cursor);
        EXPECT_TRUE(entry.dragging);
        EXPECT_TRUE(entry.base.has_focus);
        EXPECT_TRUE(entry.caret_on);
    }
}

TEST_F(EntryTest, PressesThatAreNotTaken) {
    Entry& entry = make("abcd");
    entry.base.has_focus = 0;
    EXPECT_FALSE(entry_press(entry, 9, 16, 1));    // left of the box
    EXPECT_FALSE(entry_press(entry, 50, 33, 1));   // below it
    EXPECT_FALSE(entry_press(entry, 50, 16, 3));   // another button
    // The flags are switched off one at a time, so each refusal has a single cause. None of the
    // refused presses may take focus or start a drag.
    entry.base.sensitive = 0;
    EXPECT_FALSE(entry_press(entry, 50, 16, 1));
    entry.base.sensitive = 1;
    entry.base.visible = 0;
    EXPECT_FALSE(entry_press(entry, 50, 16, 1));
    EXPECT_FALSE(entry.base.has_focus);
    EXPECT_FALSE(entry.dragging);
    entry.base.visible = 1;
    EXPECT_TRUE(entry_press(entry, 110, 32, 1));    // the right and bottom edges are inside
}

TEST_F(EntryTest, DragMovesOnlyTheCursorEnd) {
    Entry& entry = make("abcdefgh");
    ASSERT_TRUE(entry_press(entry, 34, 16, 1));  // cursor 2
    EXPECT_TRUE(entry_drag(entry, 58));
    EXPECT_EQ(entry.cursor, 5);
    EXPECT_EQ(entry.anchor, 2);
    // A drag is not limited to the box: x = 0 clamps to byte 0, and the cursor passes the fixed
    // anchor, leaving bytes 0 to 2 selected.
    EXPECT_TRUE(entry_drag(entry, 0));
    EXPECT_EQ(entry.cursor, 0);
    EXPECT_EQ(entry.anchor, 2);
}

TEST_F(EntryTest, DragPastTheRightEdgeScrolls) {
    Entry& entry = make(std::string(20, 'x'), 0, 0);  // 160 px
    // Undoes the scroll of 76 left by make, so that x = 18 means byte 0.
    entry.scroll_x = 0;
    ASSERT_TRUE(entry_press(entry, 18, 16, 1));
    EXPECT_TRUE(entry_drag(entry, 1000));
    EXPECT_EQ(entry.cursor, 20);
    EXPECT_EQ(entry.scroll_x, 76);
    // With 76 px scrolled out, x = 18 is byte 76 / 8 = 9.5 -> 9 (tie goes left).
    EXPECT_TRUE(entry_drag(entry, 18));
    EXPECT_EQ(entry.cursor, 9);
    // Byte 9 lies at 72 px, left of the old offset of 76, so the view moves back just far enough
    // to show it.
    EXPECT_EQ(entry.scroll_x, 72);
}

TEST_F(EntryTest, SelectOnClickSelectsAllAndDragMovesTheCursorEnd) {
    Entry& entry = make("abcdefgh", 3, 3);
    entry_set_select_on_click(entry, true);
    // By position this press would land on byte 1; select-on-click ignores that and puts the
    // anchor at 0 and the cursor at the end.
    ASSERT_TRUE(entry_press(entry, 30, 16, 1));
    EXPECT_EQ(entry.anchor, 0);
    EXPECT_EQ(entry.cursor, 8);
    entry_drag(entry, 34);
    EXPECT_EQ(entry.anchor, 0);
    EXPECT_EQ(entry.cursor, 2);
    ASSERT_TRUE(entry_press(entry, 30, 16, 1));
    EXPECT_EQ(entry.cursor, 8);
}

TEST_F(EntryTest, AlignmentMovesTheOriginOnlyWhileTheTextIsNarrower) {
    struct Case {
        int alignment;
        const char* text;
        int origin;
    };
    // The spare room for "ab" is 84 - 16 = 68 px: mode 1 adds half of it, and mode 2 or above adds
    // it all. Negative modes, empty text and text wider than 84 px start at 18.
    const Case cases[] = {
        {0, "ab", 18}, {1, "ab", 18 + 34}, {2, "ab", 18 + 68}, {5, "abc", 18 + 60},
        {1, "", 18},   {1, "abcdefghijkl", 18}, {-1, "ab", 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alignment << " " << c.text);
        Entry& entry = make(c.text);
        entry_set_alignment(entry, c.alignment);
        EXPECT_EQ(entry_text_origin(entry), c.origin);
    }
}

TEST_F(EntryTest, RoundedModeUsesTheContentInset) {
    RoundedMode rounded;
    Entry& entry = make("");
    EXPECT_EQ(entry_text_origin(entry), 24);
    entry_set_text(entry, std::string(20, 'x'));
    // The inset of 14 on both sides leaves 100 - 28 = 72 px visible.
    EXPECT_EQ(entry.scroll_x, 160 - 72);
}

TEST_F(EntryTest, PrefixWidthClampsToTheText) {
    Entry& entry = make("abc");
    EXPECT_EQ(entry_prefix_width(entry, -2), 0);
    EXPECT_EQ(entry_prefix_width(entry, 2), 16);
    EXPECT_EQ(entry_prefix_width(entry, 99), 24);
}

TEST_F(EntryTest, CursorsLeftOutsideAReplacedTextAreBroughtBack) {
    Entry& entry = make("abcdef");
    entry.base.text = "ab";  // replaced directly, cursor and anchor still at 6
    // The cursor is first pulled from 6 to 2, then BackSpace removes the "b".
    EXPECT_TRUE(entry_key(entry, keys::backspace, ""));
    EXPECT_EQ(entry.base.text, "a");
    EXPECT_EQ(entry.cursor, 1);
    entry.base.text.clear();
    entry.anchor = 5;
    // No press came before this drag, yet it is taken, and both ends are clamped to the empty
    // text.
    EXPECT_TRUE(entry_drag(entry, 100));
    EXPECT_EQ(entry.cursor, 0);
    EXPECT_EQ(entry.anchor, 0);
}

}  // namespace
