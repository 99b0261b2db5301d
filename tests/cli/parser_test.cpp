// The common-option parser called directly: outcomes and the fields of the record that the
// process view cannot show (geometry, screenshot path, verbosity, render mode, pass-through).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/common_options.h"
#include "toolkit/settings.h"
#include "toolkit/theme.h"

namespace {

// Each option appears bare and with a trailing "=", matching the two spellings "--sort alpha" and
// "--sort=alpha" that the tests expect to pass through. An option in neither this list nor the
// common set is refused.
const std::vector<std::string> app_names = {"--ignore-case", "--ignore-case=", "--logic", "--logic=",
                                            "--min-count",   "--min-count=",   "--selftest", "--selftest=",
                                            "--sort",        "--sort="};

// The tests expect outcome 0 when the program should go on, 1 when the parser has already printed
// an answer such as the version, and 2 when it refused the arguments.
struct Parsed {
    int outcome;
    std::string out;
    std::string err;
};

// Parses `args` as if they followed the program name; the streams are captured.
Parsed parse(std::vector<std::string> args) {
    // Has to precede the collection of pointers: inserting moves the strings, and pointers taken
    // earlier would no longer match them.
    args.insert(args.begin(), "linetally");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // Ends the array with a null as main's argv does. The count passed on is args.size(), which
    // leaves this entry out.
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int outcome = parse_common_options(static_cast<int>(args.size()), argv.data(), "linetally", "1.0.0",
                                       "app options: x", app_names);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {outcome, out, err};
}

// Each test starts with no theme in the environment, plain shapes and a known render mode.
struct Parser : ::testing::Test {
    // The parser writes to process-wide settings, so whatever one test selects would otherwise
    // carry over into the next.
    void SetUp() override {
        unsetenv("PLAINKIT_THEME");
        unsetenv("PLAINKIT_ROUNDED");
        shape_metrics() = ShapeMetrics{};
        active_render_mode() = RenderMode::dirty;
    }
    void TearDown() override {
        unsetenv("PLAINKIT_THEME");
        unsetenv("PLAINKIT_ROUNDED");
        shape_metrics() = ShapeMetrics{};
    }
};

}  // namespace

// ---- Geometry ----------------------------------------------------------------------------

TEST_F(Parser, GeometryAcceptsTheRangeAsTheScannerReadsIt) {
    struct Case {
        std::vector<std::string> args;
        int32_t width, height;
    };
    // The smallest and largest sizes are both allowed. A blank or plus sign may stand before
    // either number, and a leading zero does not mean octal: 0800 is 800.
    const Case accepted[] = {
        {{"--geometry", "800x600"}, 800, 600},     {{"--geometry=200x150"}, 200, 150},
        {{"--geometry", "7680x4320"}, 7680, 4320}, {{"--geometry= 640x 480"}, 640, 480},
        {{"--geometry", "+300x+200"}, 300, 200},   {{"--geometry", "0800x0600"}, 800, 600},
    };
    for (const Case& c : accepted) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.outcome, 0) << c.args.back() << p.err;
        EXPECT_EQ(common_options().width, c.width) << c.args.back();
        EXPECT_EQ(common_options().height, c.height) << c.args.back();
    }
    // The last one given wins.
    ASSERT_EQ(parse({"--geometry", "800x600", "--geometry=1024x768"}).outcome, 0);
    EXPECT_EQ(common_options().width, 1024);
    EXPECT_EQ(common_options().height, 768);
}

TEST_F(Parser, GeometryRejectsAnythingElseAndKeepsTheDefaults) {
    // Covers one step outside each limit, trailing characters, missing parts and signs. 4294967496
    // is 2^32 + 200 and 4294967896 is 2^32 + 600, so a parser that cut the numbers to 32 bits
    // would take them for valid sizes.
    for (const char* value : {"199x150", "200x149", "7681x4320", "7680x4321", "800x600 ", "800x600x", "800X600",
                              "800", "800x", "x600", "", " ", "-800x600", "800x-600", "0x0", "8 00x600",
                              "4294967496x600", "800x4294967896", "99999999999999999999x1", "0x800x600",
                              "800,600", "800x600\n"}) {
        Parsed p = parse({"--geometry", value});
        EXPECT_EQ(p.outcome, 2) << "'" << value << "'";
        // rfind with position 0 can match only at the start, so this is a prefix test; the range
        // hint and the help follow in the message.
        EXPECT_EQ(p.err.rfind("error: invalid --geometry '" + std::string(value) + "'", 0), 0u) << p.err;
        EXPECT_EQ(p.out, "");
        // Zero means that no size was accepted. It must hold even after another test has left
        // 1024x768 in the shared record.
        EXPECT_EQ(common_options().width, 0);
        EXPECT_EQ(common_options().height, 0);
    }
}

// ---- Values taken from the next argument -------------------------------------------------

TEST_F(Parser, ValuesAreTheNextArgumentWhateverItLooksLike) {
    // "--fullscreen" is used up as the file name and so does not switch fullscreen on.
    ASSERT_EQ(parse({"--screenshot", "--fullscreen"}).outcome, 0);
    EXPECT_EQ(common_options().screenshot_path, "--fullscreen");
    EXPECT_FALSE(common_options().fullscreen);

    // Only the first "=" separates option and value; the second one stays in the path.
    ASSERT_EQ(parse({"--screenshot=shots/a=b.png", "--fullscreen"}).outcome, 0);
    EXPECT_EQ(common_options().screenshot_path, "shots/a=b.png");
    EXPECT_TRUE(common_options().fullscreen);

    // A lone "-" after --screenshot is the path and must not turn up among the passed arguments
    // too.
    ASSERT_EQ(parse({"--screenshot", "-"}).outcome, 0);
    EXPECT_EQ(common_options().screenshot_path, "-");
    EXPECT_TRUE(common_options().passed_args.empty());
}

TEST_F(Parser, VerbosityTakesTheLastOneGiven) {
    // The value is 0 by default, 1 for verbose and -1 for quiet; the two do not add up or cancel
    // out.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, 0}, {{"--verbose"}, 1}, {{"--quiet"}, -1}, {{"--quiet", "--verbose"}, 1}, {{"--verbose", "--quiet"}, -1}};
    for (const auto& [args, verbosity] : cases) {
        ASSERT_EQ(parse(args).outcome, 0);
        EXPECT_EQ(common_options().verbosity, verbosity) << args.size();
    }
}

// ---- Render mode -------------------------------------------------------------------------

TEST_F(Parser, RenderModeFromTheCommandLineOverridesTheSetting) {
    struct Case {
        std::vector<std::string> args;
        std::string field;
        RenderMode mode;
    };
    // The field keeps the word given to --render-mode, while `mode` is the setting that results.
    // --prerender gives retained whether it comes before or after --render-mode, yet leaves the
    // field as it was; the word "prerender" also selects retained.
    const Case cases[] = {
        {{}, "", RenderMode::dirty},  // left alone
        {{"--verbose"}, "", RenderMode::dirty},
        {{"--render-mode", "immediate"}, "immediate", RenderMode::immediate},
        {{"--render-mode=retained"}, "retained", RenderMode::retained},
        {{"--render-mode", "prerender"}, "prerender", RenderMode::retained},
        {{"--prerender"}, "", RenderMode::retained},
        {{"--prerender", "--render-mode", "immediate"}, "immediate", RenderMode::retained},
        {{"--render-mode=dirty", "--prerender"}, "dirty", RenderMode::retained},
        {{"--render-mode=retained", "--render-mode=immediate"}, "immediate", RenderMode::immediate},
    };
    for (const Case& c : cases) {
        // Set back for each row, because the row before may have changed it and the first rows
        // expect it untouched.
        active_render_mode() = RenderMode::dirty;
        ASSERT_EQ(parse(c.args).outcome, 0);
        EXPECT_EQ(common_options().render_mode, c.field);
        EXPECT_EQ(active_render_mode(), c.mode) << (c.args.empty() ? "(none)" : c.args.back());
    }
    // Starts from a mode other than the usual dirty, so both a reset to the default and a change
    // to retained would show.
    active_render_mode() = RenderMode::immediate;
    EXPECT_EQ(parse({"--render-mode", "bogus"}).outcome, 2);
    EXPECT_EQ(active_render_mode(), RenderMode::immediate) << "a failed parse changes no setting";
}

// ---- Pass-through ------------------------------------------------------------------------

TEST_F(Parser, OtherArgumentsPassThroughInOrder) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> passed;
    };
    // Common options disappear together with their values, wherever they stand, and the rest keeps
    // its order. From "--logic" on nothing is interpreted: "--theme Bogus" and a --geometry
    // without a size are no errors there, while the --verbose before it is still consumed.
    const Case cases[] = {
        {{"-n", "5", "--theme", "nord", "--sort", "alpha", "file.txt", "-"},
         {"-n", "5", "--sort", "alpha", "file.txt", "-"}},
        {{"--min-count=2", "--sort=alpha", "--logic=run", "--selftest=1", "--ignore-case"},
         {"--min-count=2", "--sort=alpha", "--logic=run", "--selftest=1", "--ignore-case"}},
        {{"--verbose", "--logic", "run", "--theme", "Bogus", "--geometry", "--help"},
         {"--logic", "run", "--theme", "Bogus", "--geometry", "--help"}},
        {{"x", "--logic"}, {"x", "--logic"}},
        {{"--quiet", "--fullscreen", "--prerender"}, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(parse(c.args).outcome, 0);
        EXPECT_EQ(common_options().passed_args, c.passed);
    }
}

// Parsing goes left to right and the first deciding argument wins: after --version the unknown
// option is not reported, and in the reverse order no version is printed.
TEST_F(Parser, OutcomesStopAtTheFirstDecidingArgument) {
    Parsed version = parse({"--version", "--bogus"});
    EXPECT_EQ(version.outcome, 1);
    EXPECT_EQ(version.out, "linetally 1.0.0\n");
    EXPECT_EQ(version.err, "");

    Parsed bogus = parse({"--bogus", "--version"});
    EXPECT_EQ(bogus.outcome, 2);
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err, "error: unknown option --bogus\n" + common_help_text("linetally", "app options: x"));

    EXPECT_EQ(parse({"--theme"}).outcome, 1);
    // Theme names are case-sensitive: "Nord" is refused where "nord" is accepted.
    EXPECT_EQ(parse({"--theme", "Nord"}).outcome, 2);
    EXPECT_EQ(common_options().theme, nullptr);
}

TEST(HelpText, LeavesOutAnEmptyApplicationLine) {
    std::string with = common_help_text("tool", "app options: -x");
    std::string without = common_help_text("tool", "");
    EXPECT_EQ(with.rfind("usage: tool [common options] [app options]\napp options: -x\ncommon options:\n", 0), 0u);
    EXPECT_EQ(without.rfind("usage: tool [common options] [app options]\ncommon options:\n", 0), 0u);
    // The size check shows that the application line, 16 bytes with its newline, is the only
    // difference, including in the part the prefix tests do not reach.
    EXPECT_EQ(with.size(), without.size() + std::string("app options: -x\n").size());
}

// ---- Theme and shape metrics -------------------------------------------------------------

TEST_F(Parser, ThemeComesFromTheCommandLineThenTheEnvironment) {
    // The pointers themselves are compared, so the record must refer to the same theme object that
    // find_theme returns.
    ASSERT_EQ(parse({"--theme", "nord"}).outcome, 0);
    EXPECT_EQ(common_options().theme, find_theme("nord"));

    setenv("PLAINKIT_THEME", "github-light", 1);
    ASSERT_EQ(parse({}).outcome, 0);
    EXPECT_EQ(common_options().theme, find_theme("github-light"));
    ASSERT_EQ(parse({"--theme=dracula"}).outcome, 0);
    EXPECT_EQ(common_options().theme, find_theme("dracula"));

    // The variable is checked only when no theme came from the command line. With "file" alone the
    // bad name is used and the parse fails.
    setenv("PLAINKIT_THEME", "bogus", 1);
    ASSERT_EQ(parse({"--theme=dracula"}).outcome, 0) << "the command line wins over a bad variable";
    Parsed bad = parse({"file"});
    EXPECT_EQ(bad.outcome, 2);
    EXPECT_EQ(bad.err.rfind("error: unknown theme 'bogus'\nAvailable themes", 0), 0u) << bad.err;

    // Set but empty counts as not set, unlike an unknown name, which is an error.
    setenv("PLAINKIT_THEME", "", 1);
    ASSERT_EQ(parse({}).outcome, 0);
    EXPECT_EQ(common_options().theme, nullptr) << "an empty variable selects nothing";
}

// Rounded shapes follow from choosing a theme; without one the plain metrics from SetUp stay in
// place.
TEST_F(Parser, ASelectedThemeSwitchesRoundedShapesOn) {
    ASSERT_EQ(parse({}).outcome, 0);
    EXPECT_FALSE(shape_metrics().rounded);

    ASSERT_EQ(parse({"--theme", "solarized-light"}).outcome, 0);
    EXPECT_TRUE(shape_metrics().rounded);
    // These two values belong to solarized-light and show that the theme's own shadow and backdrop
    // reach the metrics, not only the rounded flag.
    EXPECT_DOUBLE_EQ(shape_metrics().shadow_alpha, 0.18);
    EXPECT_EQ(shape_metrics().backdrop, (Rgb32{0xfd, 0xf6, 0xe3}));

    // Needed because the parse above switched rounding on; without the reset the last check could
    // not tell "kept off" from "not touched".
    shape_metrics() = ShapeMetrics{};
    // "0" in this variable overrules the theme, so the shapes stay plain.
    setenv("PLAINKIT_ROUNDED", "0", 1);
    ASSERT_EQ(parse({"--theme", "nord"}).outcome, 0);
    EXPECT_FALSE(shape_metrics().rounded);
}
