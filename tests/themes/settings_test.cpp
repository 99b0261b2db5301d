// The render mode from the environment and the rounded-shape switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "toolkit/settings.h"

namespace {

// Checks how two environment variables steer drawing: PLAINKIT_RENDER_MODE chooses the render mode
// and PLAINKIT_ROUNDED can veto the rounded shapes that a theme switches on. The mode is kept
// after its first use, so its environment cases run in child processes that report through their
// exit status. The rounded cases run in the test process and share the variable and the global
// shape_metrics(), which the fixture resets around each test. A nullopt value here means unset,
// which is a different case from an empty string.
void set_env(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

// Each case sets PLAINKIT_ROUNDED and starts from fresh metrics; the variable is unset after.
struct RoundedSettings : ::testing::Test {
    void SetUp() override { shape_metrics() = ShapeMetrics{}; }
    void TearDown() override {
        unsetenv("PLAINKIT_ROUNDED");
        shape_metrics() = ShapeMetrics{};
    }
};

}  // namespace

// ---- Render mode -------------------------------------------------------------------------

// The mode is settled on first use, so every case runs in a freshly started child process.
TEST(RenderModeFromEnvironment, OnlyExactModeWordsLeaveRetained) {
    // The "threadsafe" style starts the test binary again for the child. The "fast" style only
    // forks, and the child would inherit a mode that an earlier test had already settled.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::optional<std::string> value;
        RenderMode mode;
    };
    // Capitals, a trailing blank, a longer word that contains a mode or an unknown word all fall
    // back to retained, just as an unset variable does.
    const Case cases[] = {
        {std::nullopt, RenderMode::retained}, {"immediate", RenderMode::immediate},
        {"dirty", RenderMode::dirty},         {"retained", RenderMode::retained},
        {"prerender", RenderMode::retained},  {"", RenderMode::retained},
        {"DIRTY", RenderMode::retained},      {"Immediate", RenderMode::retained},
        {"dirty ", RenderMode::retained},     {"fast", RenderMode::retained},
    };
    for (const Case& c : cases) {
        // The block runs in the child, which hands the mode back as its exit status; the empty
        // pattern accepts whatever it prints on standard error.
        EXPECT_EXIT(
            {
                set_env("PLAINKIT_RENDER_MODE", c.value);
                std::_Exit(static_cast<int>(active_render_mode()));
            },
            ::testing::ExitedWithCode(static_cast<int>(c.mode)), "")
            << "PLAINKIT_RENDER_MODE=" << c.value.value_or("(unset)");
    }
}

TEST(RenderModeFromEnvironment, IsReadOnceAndThenKept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if the first call saw "dirty" and a second call, made after the
    // variable changed, still gives it.
    EXPECT_EXIT(
        {
            setenv("PLAINKIT_RENDER_MODE", "dirty", 1);
            RenderMode first = active_render_mode();
            setenv("PLAINKIT_RENDER_MODE", "immediate", 1);
            std::_Exit(first == RenderMode::dirty && active_render_mode() == RenderMode::dirty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RenderModeFromEnvironment, AssignmentThroughTheReferenceSticks) {
    // Runs in the test process itself, so the mode found at the start is put back for the tests
    // that follow.
    RenderMode saved = active_render_mode();
    active_render_mode() = RenderMode::immediate;
    EXPECT_EQ(active_render_mode(), RenderMode::immediate);
    active_render_mode() = saved;
}

// ---- Rounded shapes ----------------------------------------------------------------------

TEST_F(RoundedSettings, NoThemeKeepsPlainDrawingWhateverTheVariableSays) {
    for (const char* value : {"1", "on", ""}) {
        setenv("PLAINKIT_ROUNDED", value, 1);
        // A null theme stands for no theme. Even "1" and "on" cannot switch rounding on then: the
        // variable can veto a theme's choice but not make one.
        apply_theme_metrics(nullptr);
        EXPECT_FALSE(shape_metrics().rounded) << value;
        EXPECT_FALSE(rounded_enabled()) << value;
    }
}

TEST_F(RoundedSettings, ThemeSwitchesRoundedOnWithItsShadowAndBackdrop) {
    apply_theme_metrics(find_theme("nord"));
    // A reference to the live metrics, not a snapshot: after the next apply_theme_metrics it would
    // show the values of the other theme.
    const ShapeMetrics& dark = shape_metrics();
    EXPECT_TRUE(dark.rounded);
    EXPECT_TRUE(rounded_enabled());
    EXPECT_DOUBLE_EQ(dark.shadow_alpha, 0.45);
    EXPECT_EQ(dark.backdrop, (Rgb32{0x2e, 0x34, 0x40}));
    EXPECT_DOUBLE_EQ(dark.radius_scale_large, 1.1);
    EXPECT_DOUBLE_EQ(dark.radius_scale_small, 0.5);
    EXPECT_DOUBLE_EQ(dark.inset_scale, 0.9);
    EXPECT_EQ(dark.base_size, 16);
    EXPECT_EQ(dark.shape_border_width, 1);
    EXPECT_EQ(dark.shadow_offset, 6);
    EXPECT_EQ(dark.shadow_blur, 16);
    EXPECT_DOUBLE_EQ(dark.lighten, 0.07);
    EXPECT_DOUBLE_EQ(dark.darken, 0.05);

    apply_theme_metrics(find_theme("catppuccin-latte"));
    // The light theme has a much weaker shadow than the dark one above, 0.18 against 0.45.
    EXPECT_DOUBLE_EQ(shape_metrics().shadow_alpha, 0.18);
    EXPECT_EQ(shape_metrics().backdrop, (Rgb32{0xef, 0xf1, 0xf5}));
}

TEST_F(RoundedSettings, OnlyExactZeroOrOffTurnsRoundedOff) {
    struct Case {
        const char* value;
        bool rounded;
    };
    const Case cases[] = {{"0", false}, {"off", false}, {"OFF", true}, {"Off", true}, {"1", true},
                          {"", true},   {"no", true},   {"0 ", true},  {"00", true}};
    for (const Case& c : cases) {
        // Each case starts from defaults, so a flag set by the case before cannot decide this one.
        shape_metrics() = ShapeMetrics{};
        setenv("PLAINKIT_ROUNDED", c.value, 1);
        apply_theme_metrics(find_theme("dracula"));
        EXPECT_EQ(shape_metrics().rounded, c.rounded) << "'" << c.value << "'";
        EXPECT_EQ(rounded_enabled(), c.rounded) << "'" << c.value << "'";
        EXPECT_EQ(rounded_env_off(), !c.rounded) << "'" << c.value << "'";
    }
}

// The variable is read at every call: switching it off later turns rounded drawing off.
TEST_F(RoundedSettings, EnabledFollowsTheVariableAtEveryCall) {
    apply_theme_metrics(find_theme("monokai"));
    ASSERT_TRUE(rounded_enabled());
    setenv("PLAINKIT_ROUNDED", "off", 1);
    EXPECT_FALSE(rounded_enabled());
    // The stored flag keeps the theme's choice and only rounded_enabled() looks at the variable
    // again. That is why "yes" below brings rounding back without applying the theme a second
    // time.
    EXPECT_TRUE(shape_metrics().rounded);
    setenv("PLAINKIT_ROUNDED", "yes", 1);
    EXPECT_TRUE(rounded_enabled());
}
