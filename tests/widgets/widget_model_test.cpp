// The shared header: creation values, own colours, the hit test and the focus rule.
#include <gtest/gtest.h>

#include "tests/widgets/fontless.h"
#include "toolkit/theme.h"
#include "widgets/button.h"
#include "widgets/check_button.h"
#include "widgets/entry.h"
#include "widgets/label.h"
#include "widgets/text_view.h"

namespace {

// Resets the process-wide current theme before and after each test, because widgets copy their
// colours into their own fields when created. A theme left over from one test would change the
// fallback colours another test expects.
class WidgetModel : public ::testing::Test {
protected:
    void SetUp() override {
        set_current_theme(nullptr);
        use_fontless_connection();
    }
    void TearDown() override { set_current_theme(nullptr); }
    // Initialised while the fixture is constructed, which is before SetUp selects the fontless
    // connection. It is shared by the tests, not a fresh context per test.
    DrawContext* context = &fontless_context();
};

// Positions and sizes go in, but corners are stored: the entry at x 95 with width 645 ends at 740,
// and at y 12 with height 32 ends at 44. The label and button get no height here, so their rows
// also pin the heights of 22 and 34 that the helpers supply.
TEST_F(WidgetModel, EveryKindStartsWithItsTypeNameBoxAndDefaults) {
    const Label* label = &owned(label_new("File:", 20, 17, 70));
    const Button* button = &owned(button_new("Count", 20, 180));
    const CheckButton* check = &owned(check_button_new(nullptr, 0, 0, nullptr, context, 410, 50, 150, 32));
    const Entry* entry = &owned(entry_new(nullptr, 0, 0, nullptr, context, 95, 12, 645, 32));
    const TextView* view = &owned(text_view_new(nullptr, 0, 0, nullptr, context, 20, 166, 720, 344));

    // One row per widget kind. A null text means the content is too long for the table and is
    // checked separately after the loop.
    struct Expected {
        const Widget* widget;
        const char* type_name;
        int x0, y0, x1, y1;
        const char* text;
    };
    const Expected rows[] = {
        {&label->base, "GtkLabel", 20, 17, 90, 39, "File:"},
        {&button->base, "GtkButton", 20, 96, 200, 130, "Count"},
        {&check->base, "GtkCheckButton", 410, 50, 560, 82, "Check me"},
        {&entry->base, "GtkEntry", 95, 12, 740, 44, "Sample text"},
        {&view->base, "GtkTextView", 20, 166, 740, 510, nullptr},
    };
    // The trace adds the type name to a failure message, since all the rows share the same
    // expectation lines.
    for (const Expected& row : rows) {
        SCOPED_TRACE(row.type_name);
        EXPECT_EQ(row.widget->type_name, row.type_name);
        EXPECT_EQ(row.widget->x0, row.x0);
        EXPECT_EQ(row.widget->y0, row.y0);
        EXPECT_EQ(row.widget->x1, row.x1);
        EXPECT_EQ(row.widget->y1, row.y1);
        if (row.text != nullptr) {
            EXPECT_EQ(row.widget->text, row.text);
        }
        // The label and button were created without passing a context, yet they must end up on the
        // same one as the widgets that were given it.
        EXPECT_EQ(row.widget->context, context);
        EXPECT_TRUE(row.widget->style_name.empty());
        EXPECT_TRUE(row.widget->visible);
        EXPECT_TRUE(row.widget->sensitive);
        EXPECT_FALSE(row.widget->has_focus);
    }
    // Stands in for the null text in the view's row: the total length plus the first line, whose
    // 45 characters include the newline.
    EXPECT_EQ(view->base.text.size(), 210u);
    EXPECT_EQ(view->base.text.substr(0, 45), "The quick brown fox jumps over the lazy dog.\n");
    // Cursor and anchor both start behind the last character; "Sample text" has 11.
    EXPECT_EQ(entry->cursor, 11);
    EXPECT_EQ(entry->anchor, 11);
    EXPECT_EQ(entry->placeholder, "Type here...");
    EXPECT_TRUE(check->active);
    EXPECT_EQ(label->yalign, 0.5);
    EXPECT_TRUE(label->use_underline);
    EXPECT_EQ(label->selection_start, -1);
    EXPECT_EQ(view->margin, 6);
    EXPECT_TRUE(view->editable);
    EXPECT_TRUE(view->wrap);
}

// Text and box sizes are arbitrary here. SetUp has cleared the theme, so the literals are the
// built-in colours used when there is no palette to read.
TEST_F(WidgetModel, OwnColoursUseFallbacksWithoutATheme) {
    const Label* label = &owned(label_new("", 0, 0, 10));
    const Entry* entry = &owned(entry_new(nullptr, 0, 0, nullptr, context, 0, 0, 10, 10));
    const TextView* view = &owned(text_view_new(nullptr, 0, 0, nullptr, context, 0, 0, 10, 10));
    const CheckButton* check = &owned(check_button_new(nullptr, 0, 0, nullptr, context, 0, 0, 10, 10));
    EXPECT_EQ(label->insensitive_text_color, (Rgb32{140, 140, 140}));
    EXPECT_EQ(label->selection_color, (Rgb32{160, 190, 230}));
    EXPECT_EQ(entry->background_color, (Rgb32{255, 255, 255}));
    EXPECT_EQ(entry->insensitive_background_color, (Rgb32{235, 235, 235}));
    EXPECT_EQ(entry->focus_color, (Rgb32{60, 120, 200}));
    EXPECT_EQ(entry->selection_color, (Rgb32{180, 205, 245}));
    EXPECT_EQ(entry->placeholder_color, (Rgb32{150, 150, 150}));
    EXPECT_EQ(entry->insensitive_text_color, (Rgb32{140, 140, 140}));
    EXPECT_EQ(entry->caret_color, (Rgb32{20, 20, 20}));
    EXPECT_EQ(view->background_color, (Rgb32{255, 255, 255}));
    EXPECT_EQ(view->focus_color, (Rgb32{60, 120, 200}));
    EXPECT_EQ(view->caret_color, (Rgb32{20, 20, 20}));
    EXPECT_EQ(check->box_color, (Rgb32{255, 255, 255}));
}

TEST_F(WidgetModel, OwnColoursFollowTheCurrentThemePalette) {
    const Theme& theme = themes[3];
    // Must come before the widgets are created, because the colours are compared as stored in
    // their fields.
    set_current_theme(&theme);
    const Label* label = &owned(label_new("", 0, 0, 10));
    const Entry* entry = &owned(entry_new(nullptr, 0, 0, nullptr, context, 0, 0, 10, 10));
    const TextView* view = &owned(text_view_new(nullptr, 0, 0, nullptr, context, 0, 0, 10, 10));
    const Button* button = &owned(button_new("", 0, 10));
    const CheckButton* check = &owned(check_button_new(nullptr, 0, 0, nullptr, context, 0, 0, 10, 10));
    // Expected values are read from the palette itself, so editing the theme's colours does not
    // break the test; only a widget using a different palette slot does.
    auto entry_of = [&](int index) { return widen(theme.palette[index]); };
    EXPECT_EQ(label->insensitive_text_color, entry_of(palette_muted));
    // The label takes its selection colour from the surface slot, while the entry below uses the
    // selection slot. The two widgets deliberately have separate expectations.
    EXPECT_EQ(label->selection_color, entry_of(palette_surface));
    EXPECT_EQ(entry->background_color, entry_of(palette_background));
    EXPECT_EQ(entry->insensitive_background_color, entry_of(palette_surface));
    EXPECT_EQ(entry->focus_color, entry_of(palette_accent));
    EXPECT_EQ(entry->selection_color, entry_of(palette_selection));
    EXPECT_EQ(entry->placeholder_color, entry_of(palette_muted));
    EXPECT_EQ(entry->caret_color, entry_of(palette_text));
    EXPECT_EQ(view->insensitive_text_color, entry_of(palette_muted));
    EXPECT_EQ(view->caret_color, entry_of(palette_text));
    // These two have no theme colour at all.
    EXPECT_EQ(button->insensitive_text_color, (Rgb32{140, 140, 140}));
    EXPECT_EQ(check->box_color, (Rgb32{255, 255, 255}));
}

TEST_F(WidgetModel, HitTestIncludesEdgesAndHonoursRoundedCorners) {
    // 180 x 34: corner radius 8 with a font height of 0.
    Button& button = owned(button_new("", 20, 180));
    // Each point is tested twice, against the plain box and against the rounded one. The button
    // covers 20..200 by 96..130 with both ends included, so x = 200 hits and x = 201 misses. The
    // top-left arc is centred on (28, 104): (22, 98) lies (6, 6) away, about 8.49 and outside
    // radius 8, while (23, 99) lies about 7.07 away and hits.
    struct Case {
        int x, y;
        bool plain, rounded;
    };
    const Case cases[] = {
        {100, 110, true, true},  // middle
        {200, 130, true, false}, // exact bottom-right corner
        {20, 96, true, false},   // exact top-left corner
        {200, 113, true, true},  // right edge, middle
        {100, 130, true, true},  // bottom edge, middle
        {22, 98, true, false},   // outside the corner arc
        {23, 99, true, true},    // just inside it: (5, 5) from the centre at distance <= 8
        {201, 110, false, false},
        {100, 95, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(widget_contains(button.base, c.x, c.y), c.plain);
        // Declared after the plain check on purpose. The mode has to end with this object at the
        // close of the iteration, or the next point's plain check would see rounded corners.
        RoundedMode rounded;
        EXPECT_EQ(widget_contains(button.base, c.x, c.y), c.rounded);
    }
}

TEST_F(WidgetModel, StyleSlotsTakeOwnColoursOnACopy) {
    // The style is held by value, so the setters below change this local copy.
    Style style = widget_style(owned(label_new("", 0, 0, 10)).base);
    EXPECT_EQ(style.font, nullptr);
    // Stays false until a colour has been set; the same flag is checked again after the three
    // setters.
    EXPECT_FALSE(style.rgb_valid);
    style_set_fg(style, nullptr, 0, {1, 2, 3});
    style_set_face(style, nullptr, 0, {4, 5, 6});
    style_set_outline(style, nullptr, 0, {7, 8, 9});
    EXPECT_TRUE(style.rgb_valid);
    EXPECT_EQ(style.fg_rgb, (Rgb32{1, 2, 3}));
    EXPECT_EQ(style.face_rgb, (Rgb32{4, 5, 6}));
    EXPECT_EQ(style.outline_rgb, (Rgb32{7, 8, 9}));
    // Neither fetching the style nor setting its colours may leave an entry in the shared context,
    // where other widgets could pick it up.
    EXPECT_TRUE(fontless_context().styles.empty());
}

// Presses three widgets in turn and expects all three to keep has_focus: a press marks its own
// widget and does not unmark the one pressed before. Code that needs a single focused widget can't
// rely on this flag alone.
TEST_F(WidgetModel, FocusMarksAccumulateAndAreNeverCleared) {
    Button& button = owned(button_new("Count", 20, 180));
    Entry& entry = owned(entry_new(nullptr, 0, 0, nullptr, context, 95, 12, 645, 32));
    TextView& view = owned(text_view_new(nullptr, 0, 0, nullptr, context, 20, 166, 720, 344));
    // The points lie inside the boxes created above, for example (50, 110) in the button's 20..200
    // by 96..130. The release runs while no click callback is installed and must still report
    // success.
    EXPECT_TRUE(button_press(button, 50, 110, 1));
    EXPECT_TRUE(button_release(button, 50, 110, 1));
    EXPECT_TRUE(entry_press(entry, 100, 20, 1));
    EXPECT_TRUE(text_view_press(view, 100, 200, 1));
    EXPECT_TRUE(button.base.has_focus);
    EXPECT_TRUE(entry.base.has_focus);
    EXPECT_TRUE(view.base.has_focus);
    // A key still reaches the button that was pressed long ago.
    int clicks = 0;
    // Installed only after the mouse click, so the count of 1 can come from nothing but the space
    // key.
    button.on_clicked = [&] { ++clicks; };
    EXPECT_TRUE(button_key(button, keys::space));
    EXPECT_EQ(clicks, 1);
}

// The rejected values are near misses: 0xFF8C is one below the keypad code, and 0x0D is the plain
// carriage return character, which shares its low byte with the Return keysym but is not a keysym
// for that key.
TEST_F(WidgetModel, ReturnKeyTestAcceptsExactlyReturnAndKeypadEnter) {
    EXPECT_TRUE(is_return_key(0xFF0D));
    EXPECT_TRUE(is_return_key(0xFF8D));
    EXPECT_FALSE(is_return_key(0xFF09));
    EXPECT_FALSE(is_return_key(0xFF8C));
    EXPECT_FALSE(is_return_key(0x0D));
}

}  // namespace
