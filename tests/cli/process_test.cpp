// The program as a real process: exact standard output, standard error and exit status for
// each command line, with the environment set explicitly for every run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/expected_texts.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Every variable the program reads, unset, so the user's session cannot leak into a run.
Env clean_env(const Env& changes = {}) {
    // An entry without a value stands for a variable to be removed, which differs from one set to
    // an empty string. Overrides are applied afterwards, so {"DISPLAY", ":89"} replaces the
    // removal of DISPLAY.
    Env env = {{"DISPLAY", std::nullopt},
               {"PLAINKIT_THEME", std::nullopt},
               {"PLAINKIT_RENDER_MODE", std::nullopt},
               {"PLAINKIT_ROUNDED", std::nullopt},
               {"PLAINKIT_NO_CACHE", std::nullopt}};
    for (const auto& [name, value] : changes) env[name] = value;
    return env;
}

// A scratch directory holding the six-line sample as "sample.txt"; runs start inside it.
struct CliProcess : ::testing::Test {
    fs::path dir;
    std::string sample;

    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // made.
        char name[] = "/tmp/linetally-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        sample = (dir / "sample.txt").string();
        std::ofstream(sample, std::ios::binary) << sample_text_bytes;
    }
    void TearDown() override { fs::remove_all(dir); }

    // `input` is the text for standard input. Relative names such as "sample.txt" resolve in
    // `dir`, because the process starts there.
    ProcessResult run(const std::vector<std::string>& args, const Env& env = {}, const std::string& input = {}) {
        ProcessOptions options;
        options.env = clean_env(env);
        options.input = input;
        options.working_directory = dir.string();
        return run_process(LINETALLY_BIN, args, options);
    }

    // Runs through the shell so that standard output can be redirected (to /dev/full, or
    // onto standard error to see the order of the two streams).
    ProcessResult run_shell(const std::string& redirected_command, const Env& env = {}) {
        ProcessOptions options;
        options.env = clean_env(env);
        options.working_directory = dir.string();
        // The argument after the command string becomes $0 in the shell, so commands can write
        // "$0" for the program and its path needs no escaping. Their `exec` replaces the shell, so
        // the status is the program's own.
        return run_process("/bin/sh", {"-c", redirected_command, LINETALLY_BIN}, options);
    }

    // directory_iterator gives no fixed order. The callers compare with a single name, so none is
    // needed here; a test expecting several would have to sort.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        return names;
    }
};

// `env` comes last with a default, so a row can leave it out and run with the cleaned environment
// alone.
struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    Env env = {};
};

// Uses EXPECT throughout, so one bad row reports all its differences and the later rows still run.
// Brackets around each argument keep empty ones visible, as in "[--logic] []".
void expect_run(const ProcessResult& result, const Case& c) {
    std::string line;
    for (const auto& a : c.args) line += " [" + a + "]";
    EXPECT_EQ(result.out, c.out) << "stdout of" << line;
    EXPECT_EQ(result.err, c.err) << "stderr of" << line;
    EXPECT_EQ(result.status, c.status) << "status of" << line;
    // Checked apart from the status so that a crash is not mistaken for an ordinary failure exit.
    EXPECT_EQ(result.signal, 0) << "signal of" << line;
}

}  // namespace

// ---- Answers: help, version, theme listing -----------------------------------------------

TEST_F(CliProcess, HelpVersionAndListingAnswerOnStandardOutput) {
    // The first answering option decides, so --version before --help prints only the version. A
    // --theme followed by a word starting with two dashes counts as bare and prints the list, even
    // for "--nord". File names and valid options before --help do not prevent the answer.
    const Case cases[] = {
        {{"--help"}, help_text, "", 0},
        {{"-h"}, help_text, "", 0},
        {{"--version"}, "linetally 1.0.0\n", "", 0},
        {{"--version", "--help"}, "linetally 1.0.0\n", "", 0},
        {{"--help", "--version"}, help_text, "", 0},
        {{"--theme"}, theme_list_text, "", 0},
        {{"--theme", "--verbose"}, theme_list_text, "", 0},
        {{"--theme", "--nord"}, theme_list_text, "", 0},
        {{"sample.txt", "--help"}, help_text, "", 0},
        {{"--theme", "nord", "--geometry", "800x600", "--help"}, help_text, "", 0},
        // Answered before the environment is looked at.
        {{"--version"}, "linetally 1.0.0\n", "", 0, {{"PLAINKIT_THEME", "bogus"}}},
    };
    for (const Case& c : cases) expect_run(run(c.args, c.env), c);
}

// ---- Usage errors: the message, the whole help text, status 2 ----------------------------

TEST_F(CliProcess, MalformedCommonOptionsFailWithTheirMessageAndHelp) {
    // Starts with the quote that closes the rejected value, so each row adds only the value itself
    // to the opening text.
    const std::string bad_geometry = "' (want WxH, 200x150..7680x4320)";
    const std::string bad_mode = "' (want immediate|dirty|retained)";
    // An empty value is treated per option: --screenshot and --render-mode report it as missing,
    // while --geometry quotes it as invalid. Options that take no value become unknown once "=" is
    // attached, as in --fullscreen=1. Names must match in full: --sorted is not --sort and
    // --themes is not --theme.
    const Case cases[] = {
        {{"--geometry"}, "", usage_error("--geometry needs WxH"), 2},
        {{"--geometry=199x150"}, "", usage_error("invalid --geometry '199x150" + bad_geometry), 2},
        {{"--geometry", "200x4321"}, "", usage_error("invalid --geometry '200x4321" + bad_geometry), 2},
        {{"--geometry", "800x600px"}, "", usage_error("invalid --geometry '800x600px" + bad_geometry), 2},
        {{"--geometry="}, "", usage_error("invalid --geometry '" + bad_geometry), 2},
        {{"--geometry", "--fullscreen"}, "", usage_error("invalid --geometry '--fullscreen" + bad_geometry), 2},
        {{"--screenshot"}, "", usage_error("--screenshot needs a file"), 2},
        {{"--screenshot="}, "", usage_error("--screenshot needs a file"), 2},
        {{"--screenshot", ""}, "", usage_error("--screenshot needs a file"), 2},
        {{"--logging"}, "", usage_error("--logging not supported by this app"), 2},
        {{"--logging=x.csv"}, "", usage_error("--logging not supported by this app"), 2},
        {{"--interval", "5"}, "", usage_error("--interval not supported by this app (logging is N/A, see README)"), 2},
        {{"--interval=0.5"}, "", usage_error("--interval not supported by this app (logging is N/A, see README)"), 2},
        {{"--render-mode"}, "", usage_error("--render-mode needs immediate|dirty|retained"), 2},
        {{"--render-mode="}, "", usage_error("--render-mode needs immediate|dirty|retained"), 2},
        {{"--render-mode", "Dirty"}, "", usage_error("invalid --render-mode 'Dirty" + bad_mode), 2},
        {{"--render-mode=fast"}, "", usage_error("invalid --render-mode 'fast" + bad_mode), 2},
        {{"--fullscreen=1"}, "", usage_error("unknown option --fullscreen=1"), 2},
        {{"--verbose=yes"}, "", usage_error("unknown option --verbose=yes"), 2},
        {{"--help=me"}, "", usage_error("unknown option --help=me"), 2},
        {{"--bogus", "--help"}, "", usage_error("unknown option --bogus"), 2},
        {{"--"}, "", usage_error("unknown option --"), 2},
        {{"--sorted"}, "", usage_error("unknown option --sorted"), 2},
        {{"--geometry", "800x600", "--prerender", "--themes"}, "", usage_error("unknown option --themes"), 2},
    };
    for (const Case& c : cases) expect_run(run(c.args, c.env), c);
}

TEST_F(CliProcess, UnknownThemesListTheThemesWithoutHelp) {
    // A single dash does not make --theme bare, so "-x" is looked up as a name, and "--theme="
    // looks up the empty name instead of listing. A valid earlier theme does not excuse a later
    // bad one. The environment's theme is checked even when the run is a --logic command.
    const Case cases[] = {
        {{"--theme", "Nord"}, "", unknown_theme("Nord"), 2},
        {{"--theme="}, "", unknown_theme(""), 2},
        {{"--theme", "-x"}, "", unknown_theme("-x"), 2},
        {{"--theme=nord", "--theme", "nope"}, "", unknown_theme("nope"), 2},
        {{"sample.txt"}, "", unknown_theme("bogus"), 2, {{"PLAINKIT_THEME", "bogus"}}},
        {{"--logic", "selftest"}, "", unknown_theme("GitHub-Dark"), 2, {{"PLAINKIT_THEME", "GitHub-Dark"}}},
    };
    for (const Case& c : cases) expect_run(run(c.args, c.env), c);
}

// A failing option stops the run before any file is opened, read or created.
TEST_F(CliProcess, UsageErrorsTouchNoFile) {
    // The first list names its type so that the element type of the whole braced list can be
    // deduced from it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--logging", "log.csv"}, {"--logging=log.csv", "sample.txt"},
          {"sample.txt", "--interval", "1"}, {"--theme", "nope", "--screenshot", "shot.png"},
          {"--geometry", "1x1", "--screenshot=shot.png"}}) {
        ProcessResult result = run(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        // A log, a screenshot or any other file created before the refusal would appear as a
        // second entry.
        EXPECT_EQ(entries(), std::vector<std::string>{"sample.txt"});
    }
}

// ---- --logic commands --------------------------------------------------------------------

TEST_F(CliProcess, LogicCommandsAreExactWords) {
    const std::string unknown = "linetally: unknown logic command\n";
    // The command word is case-sensitive, and an empty one is unknown too. --help after --logic is
    // taken as the command word and so is not answered. selftest ignores whatever follows it.
    // Alphabetical order puts "Apple" before "apple", because capitals have the lower byte values.
    const Case cases[] = {
        {{"--logic"}, "", unknown, 2},
        {{"--logic", "build"}, "", unknown, 2},
        {{"--logic", "Run"}, "", unknown, 2},
        {{"--logic", ""}, "", unknown, 2},
        {{"--logic", "--help"}, "", unknown, 2},
        {{"--logic", "selftest", "extra", "--bogus"}, "linetally selftest: PASS\n", "", 0},
        {{"--theme", "nord", "--logic", "selftest"}, "linetally selftest: PASS\n", "", 0},
        {{"--logic", "run", "sample.txt"}, sample_rows, sample_summary, 0},
        {{"--logic", "run", "--sort", "alpha", "sample.txt"},
         "      1  Apple\n      3  apple\n      2  banana\n", sample_summary, 0},
    };
    for (const Case& c : cases) expect_run(run(c.args, c.env), c);
}

// After "--logic" everything is verbatim: common options reach the console option handling,
// and a "--logic" that is not first reaches the console front end as an unknown option.
TEST_F(CliProcess, LogicArgumentsPassVerbatimToTheConsoleFrontEnd) {
    // The first two rows show the console option handling refusing window options that are
    // accepted when they stand before --logic. In the last two, --logic comes after an application
    // option or carries "=", so it is not taken as the command switch.
    const Case cases[] = {
        {{"--logic", "run", "--theme", "nord", "sample.txt"}, "",
         "linetally: error: console-only app: GUI option --theme is not supported\n", 2},
        {{"--logic", "run", "--geometry=800x600"}, "",
         "linetally: error: console-only app: GUI option --geometry is not supported\n", 2},
        {{"--ignore-case", "--logic", "run", "sample.txt"}, "", "linetally: unknown option --logic\n", 2},
        {{"--logic=run", "sample.txt"}, "", "linetally: unknown option --logic=run\n", 2},
    };
    for (const Case& c : cases) expect_run(run(c.args, c.env), c);
}

TEST_F(CliProcess, MockPrintsRowsThenDiagnosticsThenTheCaption) {
    const std::string caption = "example counts for example.txt\n";
    // Standard output and standard error are captured separately here, which checks their contents
    // but cannot show the order between them.
    expect_run(run({"--logic", "mock", "ignored", "--bogus"}), {{}, sample_rows + caption, sample_summary, 0});

    // Both streams into one pipe: the caption comes after the summary line.
    ProcessResult merged = run_shell("exec \"$0\" --logic mock 2>&1");
    // The summary goes to standard error but must appear between the rows and the caption, so the
    // rows have to be flushed before it is written.
    EXPECT_EQ(merged.out, sample_rows + sample_summary + caption);
    EXPECT_EQ(merged.status, 0);
    EXPECT_EQ(entries(), std::vector<std::string>{"sample.txt"}) << "nothing left in the working directory";
}

// ---- Roads without --logic ---------------------------------------------------------------

TEST_F(CliProcess, ConsoleRoadCountsFileOrStandardInput) {
    // --quiet does not suppress the summary, and --min-count=2 hides the Apple row while the
    // summary still counts 3 distinct lines. --ignore-case merges 3 apple and 1 Apple into 4,
    // leaving 2 distinct. A file argument selects the console road even with DISPLAY set. A
    // missing file gives status 1, not the 2 of a usage error.
    const Case cases[] = {
        {{"sample.txt"}, sample_rows, sample_summary, 0},
        {{"--theme", "dracula", "--quiet", "sample.txt", "--geometry", "640x480"}, sample_rows, sample_summary, 0},
        {{"--min-count=2", "sample.txt"}, "      3  apple\n      2  banana\n", sample_summary, 0},
        {{"--ignore-case", "sample.txt"}, "      4  apple\n      2  banana\n",
         "linetally: 2 distinct line(s) in 6 total line(s)\n", 0},
        // The screenshot request has no meaning without a window and is ignored.
        {{"--screenshot", "out.png", "sample.txt"}, sample_rows, sample_summary, 0, {{"DISPLAY", ":89"}}},
        {{"missing.txt"}, "", "linetally: No such file or directory\n", 1},
    };
    for (const Case& c : cases) expect_run(run(c.args, c.env), c);
    // Also shows that the ignored screenshot request left no out.png.
    EXPECT_EQ(entries(), std::vector<std::string>{"sample.txt"});

    // No arguments and no DISPLAY: the count reads standard input.
    expect_run(run({}, {}, sample_text_bytes), {{}, sample_rows, sample_summary, 0});
    // Common options are consumed by the parser and do not count as arguments passed through, so
    // this run reads standard input too.
    expect_run(run({"--verbose", "--render-mode", "dirty"}, {}, "x\nx\n"),
               {{}, "      2  x\n", "linetally: 1 distinct line(s) in 2 total line(s)\n", 0});
}

// With nothing passed through and DISPLAY present the window road is taken; ":89" has no
// server behind it.
TEST_F(CliProcess, WindowRoadReportsAnUnreachableDisplay) {
    const std::string message = "linetally: cannot open display\n";
    const Case cases[] = {
        {{}, "", message, 1, {{"DISPLAY", ":89"}}},
        {{"--verbose", "--theme", "nord", "--geometry=800x600"}, "", message, 1, {{"DISPLAY", ":89"}}},
        {{"--screenshot", "shot.png"}, "", message, 1, {{"DISPLAY", ":89"}}},
    };
    // The input would produce a row for "not read" if the program fell back to counting standard
    // input, so the empty expected output rules that out.
    for (const Case& c : cases) expect_run(run(c.args, c.env, "not read\n"), c);
    EXPECT_EQ(entries(), std::vector<std::string>{"sample.txt"});
}

// ---- Output that cannot be written -------------------------------------------------------

TEST_F(CliProcess, AFullStandardOutputIsAFailure) {
    // Every write to this device fails as if the disk were full; systems without it skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string full = "linetally: write error: No space left on device\n";
    // Covers the three direct answers as well as both counting paths, as each of them has to
    // notice a failed write and turn it into status 1.
    for (const char* command : {"exec \"$0\" --help >/dev/full", "exec \"$0\" --version >/dev/full",
                                "exec \"$0\" --theme >/dev/full", "exec \"$0\" --logic mock >/dev/full",
                                "exec \"$0\" sample.txt >/dev/full"}) {
        ProcessResult result = run_shell(command);
        EXPECT_EQ(result.status, 1) << command;
        // Searches instead of comparing the whole text, because a counting run may put its summary
        // on standard error as well.
        EXPECT_NE(result.err.find(full), std::string::npos) << command << "\n" << result.err;
    }
}

// ---- Arguments with arbitrary bytes --------------------------------------------------------

// Arguments are echoed as data, never used as formats, and any byte value is survivable.
TEST_F(CliProcess, HostileArgumentsAreEchoedLiterally) {
    // Holds bytes that are not valid UTF-8, control characters and printf conversions. A zero byte
    // is left out because it would end the argument.
    const std::string bytes = "\xff\x01\x7f%n%s\xc3";
    // The %n and %s rows must come back unchanged. 4294967496 is 2^32 + 200 and must not wrap
    // round to a valid width. The name of 100,000 characters would expose a fixed-size message
    // buffer, and it still fits the Linux limit for a single argument.
    const Case cases[] = {
        {{"--" + bytes}, "", usage_error("unknown option --" + bytes), 2},
        {{"--theme=" + bytes}, "", unknown_theme(bytes), 2},
        {{"--geometry", "%n%n%n%s"}, "", usage_error("invalid --geometry '%n%n%n%s' (want WxH, 200x150..7680x4320)"), 2},
        {{"--render-mode=%s%s"}, "", usage_error("invalid --render-mode '%s%s' (want immediate|dirty|retained)"), 2},
        {{"--geometry", "99999999999999999999x600"}, "",
         usage_error("invalid --geometry '99999999999999999999x600' (want WxH, 200x150..7680x4320)"), 2},
        {{"--geometry", "4294967496x600"}, "",
         usage_error("invalid --geometry '4294967496x600' (want WxH, 200x150..7680x4320)"), 2},
        {{"--logic", bytes}, "", "linetally: unknown logic command\n", 2},
        {{"--theme=" + std::string(100000, 'a')}, "", unknown_theme(std::string(100000, 'a')), 2},
    };
    for (const Case& c : cases) expect_run(run(c.args, c.env), c);
}
