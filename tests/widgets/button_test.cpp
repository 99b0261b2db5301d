// Button and CheckButton: press/release/key state machines and the order of their slots.
#include <gtest/gtest.h>

#include "tests/widgets/fontless.h"
#include "widgets/button.h"
#include "widgets/check_button.h"

namespace {

// One pointer or key event and what the handler must answer.
struct Step {
    // The kind selects the handler that run_button calls. Presses and releases use the position
    // and button number, keys use the keysym, and the fields that do not apply keep a harmless
    // filler.
    enum Kind { press, release, key } kind;
    int x = 0, y = 0, number = 1;
    unsigned long keysym = 0;
    // The handler's expected return value: true when the widget consumed the event, false when it
    // should be offered elsewhere.
    bool taken = false;
};
Step press_at(int x, int y, bool taken, int number = 1) { return {Step::press, x, y, number, 0, taken}; }
Step release_at(int x, int y, bool taken, int number = 1) { return {Step::release, x, y, number, 0, taken}; }
Step key_of(unsigned long keysym, bool taken) { return {Step::key, 0, 0, 1, keysym, taken}; }

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    // How often on_clicked must have run by the end of all steps, by pointer and by key together.
    int activations;
    // Expected state of the pressed flag after the last step; it stays set when the release that
    // would end the press was not taken.
    bool pressed_after;
};

// The button's box is (20, 96) to (200, 130).
const Scenario scenarios[] = {
    {"click inside", {press_at(50, 110, true), release_at(60, 112, true)}, 1, false},
    {"release outside", {press_at(50, 110, true), release_at(300, 112, true)}, 0, false},
    {"click on the edges", {press_at(200, 130, true), release_at(20, 96, true)}, 1, false},
    {"press outside", {press_at(10, 110, false), release_at(50, 110, false)}, 0, false},
    {"button 3 press", {press_at(50, 110, false, 3), release_at(50, 110, false, 3)}, 0, false},
    {"button 3 release while pressed",
     {press_at(50, 110, true), release_at(50, 110, false, 3)}, 0, true},
    {"button 3 then button 1 release",
     {press_at(50, 110, true), release_at(50, 110, false, 3), release_at(50, 110, true)}, 1, false},
    {"release without press", {release_at(50, 110, false)}, 0, false},
    {"keys before any press", {key_of(keys::return_key, false), key_of(keys::space, false)}, 0, false},
    {"Return and space after focus",
     {press_at(50, 110, true), release_at(50, 110, true), key_of(keys::return_key, true),
      key_of(keys::space, true), key_of(keys::keypad_enter, false), key_of('a', false)},
     3, false},
};

// Steps run on one button in order, so pressed state and focus carry from one to the next. A wrong
// answer is recorded with its step number, but the remaining steps still run.
void run_button(Button& button, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        const Step& s = steps[i];
        bool taken = false;
        if (s.kind == Step::press) taken = button_press(button, s.x, s.y, s.number);
        if (s.kind == Step::release) taken = button_release(button, s.x, s.y, s.number);
        if (s.kind == Step::key) taken = button_key(button, s.keysym);
        EXPECT_EQ(taken, s.taken);
    }
}

class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_current_theme(nullptr);
        // button_new is given no display or context, so the shared connection has to be in place
        // before a test makes a button.
        use_fontless_connection();
    }
};

TEST_F(ButtonTest, PressReleaseAndKeyScenarios) {
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A fresh button for each scenario: focus gained by a press in one would otherwise let the
        // keys through in "keys before any press".
        Button& button = owned(button_new("Count", 20, 180));
        int clicks = 0;
        button.on_clicked = [&] { ++clicks; };
        run_button(button, scenario.steps);
        EXPECT_EQ(clicks, scenario.activations);
        // The field is an integer flag, so it is converted before the comparison with a bool.
        EXPECT_EQ(static_cast<bool>(button.pressed), scenario.pressed_after);
    }
}

TEST_F(ButtonTest, ReleaseOverAnotherButtonActivatesNeither) {
    Button& first = owned(button_new("Count", 20, 180));
    // This one spans x 215 to 435, so the release at x 300 lies inside it and outside the first,
    // which ends at 200.
    Button& second = owned(button_new("Run selftest", 215, 220));
    int first_clicks = 0, second_clicks = 0;
    first.on_clicked = [&] { ++first_clicks; };
    second.on_clicked = [&] { ++second_clicks; };
    ASSERT_TRUE(button_press(first, 50, 110, 1));
    // The event loop offers the release to the buttons in order: the first takes it.
    EXPECT_TRUE(button_release(first, 300, 110, 1));
    // Being under the pointer is not enough: the second button saw no press, so it refuses the
    // release.
    EXPECT_FALSE(button_release(second, 300, 110, 1));
    EXPECT_EQ(first_clicks + second_clicks, 0);
}

TEST_F(ButtonTest, InvisibleOrInsensitiveButtonsPassPressesAndKeysOn) {
    Button& button = owned(button_new("Count", 20, 180));
    // Focus is given by hand so that the refused key below is due to the button being insensitive,
    // not to missing focus.
    button.base.has_focus = 1;
    button.base.sensitive = 0;
    EXPECT_FALSE(button_press(button, 50, 110, 1));
    EXPECT_FALSE(button_key(button, keys::return_key));
    button.base.sensitive = 1;
    button.base.visible = 0;
    EXPECT_FALSE(button_press(button, 50, 110, 1));
    // A press that began while visible still ends with the release, without activation.
    button.pressed = 1;
    int clicks = 0;
    button.on_clicked = [&] { ++clicks; };
    EXPECT_TRUE(button_release(button, 50, 110, 1));
    EXPECT_FALSE(button.pressed);
    EXPECT_EQ(clicks, 0);
}

TEST_F(ButtonTest, RoundedCornerRejectsThePressButNotTheRelease) {
    RoundedMode rounded;
    Button& button = owned(button_new("Count", 20, 180));
    // In plain mode this corner belongs to the button, as the edge scenario shows; with rounded
    // corners it falls outside the arc.
    EXPECT_FALSE(button_press(button, 20, 96, 1));
    ASSERT_TRUE(button_press(button, 50, 110, 1));
    EXPECT_TRUE(button_release(button, 20, 96, 1));  // outside the arc: taken, no activation
    EXPECT_FALSE(button.pressed);
}

TEST_F(ButtonTest, ResponseIdIsRecordedOnActivation) {
    Button& button = owned(button_new("Count", 20, 180));
    // The click also gives the button focus, without which the space key further down would be
    // refused.
    button_press(button, 50, 110, 1);
    button_release(button, 50, 110, 1);
    EXPECT_FALSE(button.clicked);  // response id 0 records nothing
    button_set_response_id(button, 7);
    // Activation by key takes the same route as a click and records the id set just before.
    button_key(button, keys::space);
    EXPECT_TRUE(button.clicked);
    EXPECT_EQ(button.clicked_id, 7);
}

// ---- CheckButton

class CheckButtonTest : public ::testing::Test {
protected:
    void SetUp() override { set_current_theme(nullptr); }
    // The box spans (410, 50) to (560, 82), and the button starts out active. Both slots write to
    // one list, so a test can compare their order as well as their number.
    CheckButton& make() {
        CheckButton& check =
            owned(check_button_new(nullptr, 0, 0, nullptr, &fontless_context(), 410, 50, 150, 32));
        check.on_toggled = [this](bool state) { calls.push_back(state ? "toggled:1" : "toggled:0"); };
        check.on_clicked = [this] { calls.push_back("clicked"); };
        return check;
    }
    // Slot calls in the order they happened.
    std::vector<std::string> calls;
};

TEST_F(CheckButtonTest, SetActiveNotifiesOnlyOnChangeAndNeverClicks) {
    CheckButton& check = make();
    // The button is active already, so nothing changes and no slot runs.
    check_button_set_active(check, true);
    EXPECT_TRUE(calls.empty());
    check.inconsistent = 1;
    // A real change calls on_toggled alone; on_clicked is kept for toggles made by the user. The
    // inconsistent mark goes away in the same step.
    check_button_set_active(check, false);
    EXPECT_FALSE(check.active);
    EXPECT_FALSE(check.inconsistent);
    EXPECT_EQ(calls, (std::vector<std::string>{"toggled:0"}));
}

TEST_F(CheckButtonTest, UserToggleCallsToggledWithTheNewStateThenClicked) {
    CheckButton& check = make();
    ASSERT_TRUE(check_button_press(check, 420, 60, 1));
    ASSERT_TRUE(check_button_release(check, 420, 60, 1));
    EXPECT_FALSE(check.active);
    // The press above gave the button focus, so it takes keys now. The state goes 1, 0, 1, 0 over
    // the click, space and Return, two calls for each toggle, and keypad Enter adds none.
    EXPECT_TRUE(check_button_key(check, keys::space));
    EXPECT_TRUE(check_button_key(check, keys::return_key));
    EXPECT_FALSE(check_button_key(check, keys::keypad_enter));
    EXPECT_EQ(calls, (std::vector<std::string>{"toggled:0", "clicked", "toggled:1", "clicked",
                                               "toggled:0", "clicked"}));
}

TEST_F(CheckButtonTest, ReleaseOutsideOrWithAnotherButtonDoesNotToggle) {
    CheckButton& check = make();
    ASSERT_TRUE(check_button_press(check, 420, 60, 1));
    // A release of another mouse button is passed on and leaves the press running.
    EXPECT_FALSE(check_button_release(check, 420, 60, 2));
    EXPECT_TRUE(check.pressed);
    // x 600 is past the right edge at 560: the release is taken and ends the press, but the state
    // stays as it was.
    EXPECT_TRUE(check_button_release(check, 600, 60, 1));
    EXPECT_FALSE(check.pressed);
    EXPECT_TRUE(check.active);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(check_button_press(check, 420, 60, 3));
    check.base.sensitive = 0;
    EXPECT_FALSE(check_button_press(check, 420, 60, 1));
    EXPECT_FALSE(check_button_key(check, keys::space));
}

TEST_F(CheckButtonTest, ToggleClearsInconsistent) {
    CheckButton& check = make();
    check_button_set_inconsistent(check, true);
    check.base.has_focus = 1;
    // The toggle works on the underlying state, active to inactive, and drops the inconsistent
    // mark on the way.
    check_button_key(check, keys::space);
    EXPECT_FALSE(check.inconsistent);
    EXPECT_FALSE(check.active);
}

TEST_F(CheckButtonTest, IndicatorSideDecidesBoxAndCaptionPositions) {
    CheckButton& check = make();
    CheckGeometry left = check_button_geometry(check);
    // Two pixels in from the left edge at 410; the box is 15 wide, which gives 427, and the
    // caption follows 6 pixels later.
    EXPECT_EQ(left.box_left, 412);
    EXPECT_EQ(left.box_right, 427);
    EXPECT_EQ(left.caption_x, 433);
    EXPECT_EQ(left.box_top, 58);  // 50 + (32 - 15) / 2
    check_button_set_indicator_right(check, true);
    CheckGeometry right = check_button_geometry(check);
    // Measured from the right edge at 560: 560 - 2 = 558 and 558 - 15 = 543. The caption then
    // moves to the left inset, 410 + 2.
    EXPECT_EQ(right.box_left, 543);
    EXPECT_EQ(right.box_right, 558);
    EXPECT_EQ(right.caption_x, 412);
    check.indicator_right = 2;  // only 1 means the right side
    EXPECT_EQ(check_button_geometry(check).box_left, 412);
}

}  // namespace
