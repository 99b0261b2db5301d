// The indexed text view against the plain reference of text_view_reference.h, step by step:
// seeded random texts (long and short paragraphs, empty ones, tabs, bytes above 0x7F, words
// wider than a line), random boxes, switches and fonts, and random keys, presses and wheel
// notches. After
// every step both records must hold the same text, cursor and scroll, and both must lay out,
// find and draw the same lines and caret.
//
// The fonts are client-side XFontStruct records with uneven byte widths; XTextWidth reads only
// their per-character table, so no server is needed.
#include <gtest/gtest.h>

#include <random>

#include "tests/widgets/fontless.h"
#include "tests/widgets/text_view_reference.h"

namespace {

// A single-row font of 256 characters with widths drawn from `seed` (0 for some bytes).
struct UnevenFont {
    explicit UnevenFont(unsigned seed, Font id) {
        std::mt19937 rng(seed);
        for (std::size_t b = 0; b < chars.size(); ++b) {
            // About one byte in nine gets no width and the others 2 to 12 px, so neighbouring
            // cursor positions can share one x and the search for the nearest boundary has ties to
            // settle.
            chars[b].width = static_cast<short>(rng() % 9 == 0 ? 0 : 2 + rng() % 11);
            chars[b].ascent = 1;  // a zero-width character must still exist
        }
        // Set after the loop so that a space has the same nonzero width in both fonts and runs of
        // spaces can overflow a line.
        chars[' '].width = 4;
        // XTextWidth multiplies when the bounds say every character is equally wide.
        font.min_bounds.width = 0;
        // 12 is the widest value the draw above can give (2 + 10), so the bound holds for every
        // character.
        font.max_bounds.width = 12;
        font.fid = id;
        font.min_char_or_byte2 = 0;
        font.max_char_or_byte2 = 255;
        // The font points into this object's own array. A copied or moved UnevenFont would still
        // point at the old one, so the instances must stay where they were built.
        font.per_char = chars.data();
        font.ascent = 10;
        font.descent = 3;
    }
    std::array<XCharStruct, 256> chars{};
    XFontStruct font{};
};

// Styles "" (no font: 8 px a byte), "uneven" and "narrow".
DrawContext& font_context() {
    // Static, because the styles of the context keep pointers to these fonts and the views go on
    // using the context for the whole run.
    static UnevenFont uneven(5, 0x7F000001), narrow(9, 0x7F000002);
    static DrawContext context = [] {
        DrawContext c;
        c.styles.resize(3);
        c.styles[0].name = "plain";
        c.styles[1].name = "uneven";
        c.styles[1].font = &uneven.font;
        c.styles[2].name = "narrow";
        c.styles[2].font = &narrow.font;
        return c;
    }();
    return context;
}

std::string random_word(std::mt19937& rng, std::size_t length) {
    // The pool has neither space nor line feed, so a word offers no place to wrap after and has to
    // be broken by width. The tab is in it because it is not a break point either.
    const char pool[] = "abcdefghijklmnopqrstuvwxyzABCXYZ0123456789.,;-\t\x80\xC3\xA9\xFF";
    std::string word;
    for (std::size_t i = 0; i < length; ++i) word += pool[rng() % (sizeof pool - 1)];
    return word;
}

std::string random_paragraph(std::mt19937& rng) {
    // Cases 0 to 3 come up once in six each and prose twice in six, so empty, short, overlong and
    // blank paragraphs stay frequent next to ordinary text.
    switch (rng() % 6) {
    case 0: return "";
    case 1: return random_word(rng, 1 + rng() % 6);
    case 2: return random_word(rng, 20 + rng() % 60);  // one word wider than most lines
    case 3: return std::string(1 + rng() % 12, ' ');
    default: {
        std::string prose;
        const std::size_t length = 10 + rng() % 220;
        while (prose.size() < length) prose += random_word(rng, 1 + rng() % 9) + std::string(1 + rng() % 2, ' ');
        return prose;
    }
    }
}

std::string random_text(std::mt19937& rng) {
    std::string text;
    const int paragraphs = static_cast<int>(rng() % 8);
    for (int i = 0; i < paragraphs; ++i) text += random_paragraph(rng) + "\n";
    if (rng() % 3 != 0 && !text.empty()) text.pop_back();  // most texts do not end in a line feed
    return text;
}

const unsigned long keysyms[] = {
    keys::left, keys::right, keys::up, keys::down, keys::home, keys::end, keys::page_up,
    keys::page_down, keys::return_key, keys::keypad_enter, keys::tab, keys::backspace,
    keys::delete_key, 0xFF1B,
};

// Two keys in three are keysyms; Tab brings its byte along and the others bring no text. The rest
// are 1 to 3 bytes of text, some of which the view has to refuse or skip.
Key random_key(std::mt19937& rng) {
    if (rng() % 3 != 0) {
        const unsigned long keysym = keysyms[rng() % std::size(keysyms)];
        return {keysym, keysym == keys::tab ? "\t" : ""};
    }
    const char pool[] = "ab \n\t~Z\x01\x7f\xe9";
    std::string chars;
    for (unsigned i = 0, n = 1 + static_cast<unsigned>(rng() % 3); i < n; ++i) chars += pool[rng() % (sizeof pool - 1)];
    return text_key(chars);
}

// Holds two records of the same view: the first is driven through the text_view_* functions, the
// second through the reference. A step applies one random action to both, and compare then demands
// equal results.
class TextViewDifferential : public ::testing::Test {
protected:
    void SetUp() override {
        set_current_theme(nullptr);
        unsetenv("PLAINKIT_ROUNDED");
    }
    // The flag is shared by the whole process and steps toggle it, so it is put back for the tests
    // that run afterwards.
    void TearDown() override { shape_metrics().rounded = false; }

    // The same change on both records.
    template <typename Change>
    void both(Change change) {
        change(indexed());
        change(model());
    }
    TextView& indexed() { return *views[0]; }
    TextView& model() { return *views[1]; }

    void make(int width, int height) {
        // The box starts at (3, 5), not at the origin, so a calculation that forgets x0 or y0
        // gives a different result. The views of earlier seeds stay in the list of owned().
        for (TextView*& view : views)
            view = &owned(text_view_new(nullptr, 0, 0, nullptr, &font_context(), 3, 5, width, height));
    }

    void step(std::mt19937& rng);
    void compare(int step);

    TextView* views[2] = {nullptr, nullptr};
    // The first count is raised by the on_changed callback of the indexed view, the second by the
    // reference through the argument of reference::key; the model has no callback.
    int changes[2] = {0, 0};
};

void TextViewDifferential::step(std::mt19937& rng) {
    // Out of 100 values, 55 are keys and 20 presses with a wheel notch; the other 25 replace the
    // text or change the box, the style, a switch or the positions.
    const auto action = static_cast<unsigned>(rng() % 100);
    if (action < 55) {
        const Key key = random_key(rng);
        const bool taken = text_view_key(indexed(), key.keysym, key.chars.c_str());
        const Style style = widget_style(model().base);
        ASSERT_EQ(taken, reference::key(model(), style, key.keysym, key.chars.c_str(), changes[1]))
            << "key " << std::hex << key.keysym;
    } else if (action < 75) {
        const int x = static_cast<int>(rng() % 220) - 10, y = static_cast<int>(rng() % 160) - 10;
        // The integer division gives 0 for draws 0 to 5 and 1 for 6 to 9, so six in ten are button
        // 1 and the rest spread over 2 to 5. A draw of 7 with a factor of 4 gives 1 + 1 * 4 = 5.
        const int number = 1 + static_cast<int>(rng() % 10) / 6 * static_cast<int>(1 + rng() % 4);
        const Style style = widget_style(model().base);
        bool taken = text_view_press(indexed(), x, y, number);
        ASSERT_EQ(taken, reference::press(model(), style, x, y, number)) << "press " << x << "," << y;
        // The same number goes to the press and then to the wheel. One takes button 1 and the
        // other 4 and 5, so at most one of them acts and both refusals are checked too.
        taken = text_view_wheel(indexed(), x, y, number);
        ASSERT_EQ(taken, reference::wheel(model(), style, x, y, number)) << "wheel " << number;
    } else if (action < 79) {
        const std::string text = random_text(rng);
        text_view_set_text(indexed(), text);
        reference::set_text(model(), text);
    } else if (action < 84) {
        const int width = static_cast<int>(rng() % 200);  // from no room at all to a wide box
        // The edge is written straight into the record with no setter called, so the line index
        // has to notice the new width by itself at the next query.
        both([&](TextView& v) { v.base.x1 = v.base.x0 + width; });
    } else if (action < 86) {
        const int height = 10 + static_cast<int>(rng() % 120);
        both([&](TextView& v) { v.base.y1 = v.base.y0 + height; });
    } else if (action < 89) {
        const bool wrap = rng() % 4 != 0;
        both([&](TextView& v) { text_view_set_wrap(v, wrap); });
    } else if (action < 92) {
        const char* names[] = {"", "uneven", "narrow"};
        const std::string name = names[rng() % 3];
        both([&](TextView& v) { v.base.style_name = name; });
    } else if (action < 94) {
        const int alignment = static_cast<int>(rng() % 3);
        const bool editable = rng() % 4 != 0;
        both([&](TextView& v) {
            text_view_set_alignment(v, alignment);
            text_view_set_editable(v, editable);
        });
    } else if (action < 95) {
        // Zero means no limit and is drawn half of the time, so that texts do not stay full for
        // long stretches.
        const int max_length = rng() % 2 == 0 ? 0 : static_cast<int>(rng() % 400);
        both([&](TextView& v) { text_view_set_max_length(v, max_length); });
    } else if (action < 96) {
        const int margin = static_cast<int>(rng() % 20);
        both([&](TextView& v) { text_view_set_margin(v, margin); });
    } else if (action < 97) {
        // One flip serves both records, since the margin of each is worked out from this shared
        // flag whenever it is needed.
        shape_metrics().rounded = !shape_metrics().rounded;
    } else if (action < 98) {
        const bool accepts = rng() % 2 == 0;
        both([&](TextView& v) {
            text_view_set_accepts_return(v, accepts);
            text_view_set_accepts_tab(v, !accepts);
        });
    } else if (action < 99) {
        // Nothing clamps the value here. Both sides must draw from it as it stands and agree on
        // how the next key or wheel notch brings it back.
        const int first_line = static_cast<int>(rng() % 40);  // also far past the last line
        both([&](TextView& v) { v.first_line = first_line; });
    } else {
        // The extra one allows the position after the last byte and keeps the modulus above zero
        // when the text is empty.
        const int cursor = static_cast<int>(rng() % (model().base.text.size() + 1));
        both([&](TextView& v) { v.cursor = cursor; });
    }
}

void TextViewDifferential::compare(int step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const TextView& a = indexed();
    const TextView& b = model();
    ASSERT_EQ(a.base.text, b.base.text);
    ASSERT_EQ(a.cursor, b.cursor);
    ASSERT_EQ(a.first_line, b.first_line);
    ASSERT_EQ(a.base.has_focus, b.base.has_focus);
    ASSERT_EQ(a.caret_on, b.caret_on);
    ASSERT_EQ(changes[0], changes[1]);
    const Style style = widget_style(b.base);
    const std::vector<VisualLine> lines = reference::layout(b, style);
    const std::vector<VisualLine> got = text_view_layout(a);
    // The sizes must match before the loop, which indexes both vectors; the assertion leaves the
    // function if they differ.
    ASSERT_EQ(got.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(got[i].start, lines[i].start) << "line " << i;
        ASSERT_EQ(got[i].length, lines[i].length) << "line " << i;
    }
    ASSERT_EQ(text_view_line_count(a), static_cast<int64_t>(lines.size()));
    const int64_t length = static_cast<int64_t>(b.base.text.size());
    // These cover before the text, its start, middle and end, one past it, and the cursor. The
    // reference finds no line for -1 or length + 1 and answers with the last line, so the index
    // must do the same.
    for (int64_t position : {int64_t{-1}, int64_t{0}, length / 2, length, length + 1, int64_t{a.cursor}})
        ASSERT_EQ(text_view_line_of(a, position), reference::line_of(lines, position)) << position;
    const TextViewScreen want = reference::screen(b, style);
    const TextViewScreen shown = text_view_screen(a, widget_style(a.base));
    ASSERT_EQ(shown.rows.size(), want.rows.size());
    for (std::size_t i = 0; i < want.rows.size(); ++i) {
        ASSERT_EQ(shown.rows[i].x, want.rows[i].x) << "row " << i;
        ASSERT_EQ(shown.rows[i].baseline, want.rows[i].baseline) << "row " << i;
        ASSERT_EQ(shown.rows[i].line.start, want.rows[i].line.start) << "row " << i;
        ASSERT_EQ(shown.rows[i].line.length, want.rows[i].line.length) << "row " << i;
    }
    ASSERT_EQ(shown.caret, want.caret);
    // Compared even when no caret is shown, so both sides must leave the coordinates at the same
    // values in that case.
    ASSERT_EQ(shown.caret_x, want.caret_x);
    ASSERT_EQ(shown.caret_top, want.caret_top);
    ASSERT_EQ(shown.caret_bottom, want.caret_bottom);
}

TEST_F(TextViewDifferential, RandomTextsKeysAndPressesMatchTheFullLayout) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        make(40 + static_cast<int>(rng() % 160), 30 + static_cast<int>(rng() % 90));
        changes[0] = changes[1] = 0;
        // Assigning on every seed also undoes the flips left by the steps of the seed before;
        // seeds 4, 8 and so on start rounded.
        shape_metrics().rounded = seed % 4 == 0;
        const std::string text = random_text(rng);
        text_view_set_text(indexed(), text);
        reference::set_text(model(), text);
        indexed().on_changed = [this] { ++changes[0]; };
        for (int i = 0; i < 1500; ++i) {
            // A fatal assertion returns from step or compare alone. The wrapper ends the test as
            // well, because once the records differ every later step would fail too.
            ASSERT_NO_FATAL_FAILURE(step(rng));
            ASSERT_NO_FATAL_FAILURE(compare(i));
        }
    }
}

}  // namespace
