// Long random mixes of keys, presses and drags: whatever the sequence, cursor, anchor and
// scroll positions stay inside the text, and the entry's caret stays inside its visible strip.
#include <gtest/gtest.h>

#include <random>

#include "tests/widgets/fontless.h"
#include "widgets/entry.h"
#include "widgets/text_view.h"

namespace {

const unsigned long random_keysyms[] = {
    keys::return_key, keys::keypad_enter, keys::backspace, keys::tab,     keys::delete_key,
    keys::home,       keys::left,         keys::up,        keys::right,   keys::down,
    keys::page_up,    keys::page_down,    keys::end,       keys::space,   0xFF1B,
};

// A key: a navigation or editing keysym, or text of 1 to 4 bytes (mostly printable, some not).
Key random_key(std::mt19937& rng) {
    // Half of the keys carry a keysym and no text; the rest carry text, so both ways into the key
    // handler get an equal share of the draws.
    if (rng() % 2 == 0) return {random_keysyms[rng() % std::size(random_keysyms)], ""};
    const char pool[] = "ab 09Z\n\t&\x01\x7f";
    std::string chars;
    const int length = 1 + static_cast<int>(rng() % 4);
    // The size less one keeps the closing NUL out of the draw. A NUL among the bytes would end the
    // string early once it is passed on through c_str().
    for (int i = 0; i < length; ++i) chars += pool[rng() % (sizeof(pool) - 1)];
    return text_key(chars);
}

TEST(RandomSequences, EntryStaysInsideItsText) {
    set_current_theme(nullptr);
    // The fixed seed repeats the same run, so the step number in a failure message is enough to
    // reach the same state again.
    std::mt19937 rng(20240611);
    Entry& entry = owned(entry_new(nullptr, 0, 0, nullptr, &fontless_context(), 10, 0, 100, 32));
    entry_set_text(entry, entry.base.text);  // the constructor leaves the long sample unscrolled
    for (int step = 0; step < 20000; ++step) {
        // Of 20 values, 0 changes the settings, 1 replaces the text, 2 and 3 press, 4 and 5 drag,
        // and the remaining 14 send a key, so about 70% of the steps type or move.
        const auto action = static_cast<unsigned>(rng() % 20);
        if (action == 0) {
            // Limits run from 0 to 11 while the texts set below reach 29 bytes, so a limit can
            // arrive when the entry already holds more.
            entry_set_max_length(entry, static_cast<int>(rng() % 12));
            entry_set_digits_only(entry, rng() % 4 == 0);
            entry_set_select_on_click(entry, rng() % 3 == 0);
            entry_set_alignment(entry, static_cast<int>(rng() % 3));
        } else if (action == 1) {
            entry_set_text(entry, std::string(rng() % 30, 'x'));
        } else if (action < 4) {
            entry_press(entry, static_cast<int>(rng() % 140) - 20, static_cast<int>(rng() % 40),
                        1 + static_cast<int>(rng() % 3));
        } else if (action < 6) {
            // Drags run from -100 to 199, well past both ends of the 100 px entry, to exercise
            // scrolling in either direction.
            entry_drag(entry, static_cast<int>(rng() % 300) - 100);
        } else {
            const Key key = random_key(rng);
            entry_key(entry, key.keysym, key.chars.c_str());
        }
        // The length is read again after every action, since keys, limits and new texts can all
        // change it.
        const int length = static_cast<int>(entry.base.text.size());
        ASSERT_GE(entry.cursor, 0) << "step " << step;
        ASSERT_LE(entry.cursor, length) << "step " << step;
        ASSERT_GE(entry.anchor, 0) << "step " << step;
        ASSERT_LE(entry.anchor, length) << "step " << step;
        ASSERT_GE(entry.scroll_x, 0) << "step " << step;
        // The width of the text before the cursor, less the scroll, is where the caret sits in the
        // strip; the strip is the entry's 100 px less the padding on both sides.
        const int caret = entry_prefix_width(entry, entry.cursor) - entry.scroll_x;
        ASSERT_GE(caret, 0) << "step " << step;
        ASSERT_LE(caret, 100 - 2 * entry_pad()) << "step " << step;
    }
}

TEST(RandomSequences, TextViewStaysInsideItsText) {
    set_current_theme(nullptr);
    std::mt19937 rng(77031);
    TextView& view = owned(text_view_new(nullptr, 0, 0, nullptr, &fontless_context(), 0, 0, 96, 60));
    for (int step = 0; step < 20000; ++step) {
        const auto action = static_cast<unsigned>(rng() % 25);
        if (action == 0) {
            text_view_set_max_length(view, static_cast<int>(rng() % 80));
            text_view_set_wrap(view, rng() % 4 != 0);
            text_view_set_editable(view, rng() % 5 != 0);
            text_view_set_alignment(view, static_cast<int>(rng() % 3));
        } else if (action == 1) {
            view.base.x1 = 20 + static_cast<int>(rng() % 100);  // narrow boxes wrap differently
        } else if (action < 4) {
            text_view_press(view, static_cast<int>(rng() % 140) - 20,
                            static_cast<int>(rng() % 90) - 10, 1 + static_cast<int>(rng() % 2));
        } else {
            const Key key = random_key(rng);
            // text_view_key refuses keys without focus, so focus is given here instead of waiting
            // for a press to bring it.
            view.base.has_focus = 1;
            text_view_key(view, key.keysym, key.chars.c_str());
        }
        const int length = static_cast<int>(view.base.text.size());
        ASSERT_GE(view.cursor, 0) << "step " << step;
        ASSERT_LE(view.cursor, length) << "step " << step;
        ASSERT_GE(view.first_line, 0) << "step " << step;
        const std::vector<VisualLine> lines = text_view_layout(view);
        int covered = 0;  // the lines tile the text, line feeds aside
        for (const VisualLine& line : lines) {
            // A line may not start before the previous one ended. For "a\n\nb" the lines (0, 1),
            // (2, 0), (3, 1) move covered to 1, 2 and 4; the bytes passed over, 1 and 2, are the
            // line feeds.
            ASSERT_GE(line.start, covered) << "step " << step;
            ASSERT_LE(line.start + line.length, length) << "step " << step;
            covered = line.start + line.length;
        }
    }
}

}  // namespace
