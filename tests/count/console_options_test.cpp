// Common options that reach the console front end: rejected, refused, validated or answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "count/front/console_options.h"

namespace {

using Lines = std::vector<std::string>;

// Four lines that both the help text and the append test below build on. The comparison is byte
// for byte, and the dash is written as its three UTF-8 bytes. The space after \x94 has to stay: a
// hex escape takes every hex digit that follows, and the "c" of "count" would be one.
const Lines usage = {
    "linetally \xE2\x80\x94 count unique lines with frequencies, sorted.",
    "Usage: linetally [-n N] [--ignore-case] [--min-count N] [--sort count|alpha] [FILE]",
    "Reads stdin when no FILE is given. Prints each distinct line with its count,",
    "most frequent first, plus a distinct/total summary.",
};

// Starts from a copy of usage, so a change to the usage text reaches the help cases without an
// edit here.
Lines console_help() {
    Lines lines = usage;
    lines.insert(lines.end(), {
        "common console options:",
        "  --help                 show this help and exit 0",
        "  --version              print app name + version and exit 0",
        "  --logging FILE.csv     not supported by this app: one-shot analysis of user-supplied input; no time series",
        "  --interval SECONDS     validated (default 5, must be > 0); no logging to sample",
        "  --verbose / --quiet    common-option diagnostics",
    });
    return lines;
}

// One run of handle_console_options: the input, whether it ends the program, and what it leaves in
// the result. Where stop is true, an empty kept column claims nothing about the list.
struct OptionCase {
    Lines arguments;
    bool stop;
    Lines kept;  // the argument list afterwards (only checked when the run goes on)
    Lines out;
    Lines err;
    int status;
};

std::string gui_error(const char* name) {
    return std::string("linetally: error: console-only app: GUI option ") + name + " is not supported";
}

// Expected both for a trailing --logging and for "--logging=", so an empty attached value counts
// as no file.
const std::string needs_file = "linetally: error: --logging needs a file";
// The reason after the colon also stands in console_help as a separate literal; a change of
// wording has to be made in both.
const std::string not_supported =
    "linetally: error: --logging not supported by this app: one-shot analysis of user-supplied input; no time series";
const std::string verbose_line = "linetally: console options: logging=off interval=5s verbosity=1";

// The value is quoted as it was given, so "--interval=" ends in '' and a following "--verbose" is
// taken as the value and shown.
std::string invalid_interval(const char* value) {
    return std::string("linetally: error: invalid --interval '") + value + "' (want seconds > 0)";
}

// The rows also pin down precedence. A fault anywhere beats --help and --version, even when it
// comes later: {"--help", "--theme"} gives status 2 and no help. When --version answers, --verbose
// adds no line of its own. At the edge of the number range, 1e308 fits a double and passes, while
// 1e309 overflows and is refused.
TEST(ConsoleOptions, TableOfArgumentLists) {
    const OptionCase cases[] = {
        // nothing of ours: everything kept, nothing said
        {{}, false, {}, {}, {}, 0},
        {{"-n", "3", "--render-mode", "--prerender", "FILE"}, false, {"-n", "3", "--render-mode", "--prerender", "FILE"}, {}, {}, 0},
        // GUI-only options, bare or with an attached value, name shown without the value
        {{"--theme"}, true, {}, {}, {gui_error("--theme")}, 2},
        {{"FILE", "--geometry=640x480"}, true, {}, {}, {gui_error("--geometry")}, 2},
        {{"--fullscreen"}, true, {}, {}, {gui_error("--fullscreen")}, 2},
        {{"--screenshot", "x.png"}, true, {}, {}, {gui_error("--screenshot")}, 2},
        {{"--themes", "--screenshots=1"}, false, {"--themes", "--screenshots=1"}, {}, {}, 0},
        // logging is refused either way
        {{"--logging", "out.csv"}, true, {}, {}, {not_supported}, 2},
        {{"--logging=out.csv"}, true, {}, {}, {not_supported}, 2},
        {{"FILE", "--logging"}, true, {}, {}, {needs_file}, 2},
        {{"--logging="}, true, {}, {}, {needs_file}, 2},
        // interval: validated and consumed
        {{"--interval", "2.5", "FILE"}, false, {"FILE"}, {}, {}, 0},
        {{"--interval=2.5", "FILE"}, false, {"FILE"}, {}, {}, 0},
        {{"--interval", "1e308"}, false, {}, {}, {}, 0},
        {{"--interval"}, true, {}, {}, {"linetally: error: --interval needs a value (seconds > 0)"}, 2},
        {{"--interval", "0"}, true, {}, {}, {invalid_interval("0")}, 2},
        {{"--interval", "-1"}, true, {}, {}, {invalid_interval("-1")}, 2},
        {{"--interval", "soon"}, true, {}, {}, {invalid_interval("soon")}, 2},
        {{"--interval", "5s"}, true, {}, {}, {invalid_interval("5s")}, 2},
        {{"--interval", "nan"}, true, {}, {}, {invalid_interval("nan")}, 2},
        {{"--interval", "inf"}, true, {}, {}, {invalid_interval("inf")}, 2},
        {{"--interval", "1e309"}, true, {}, {}, {invalid_interval("1e309")}, 2},
        {{"--interval="}, true, {}, {}, {invalid_interval("")}, 2},
        {{"--interval", "--verbose"}, true, {}, {}, {invalid_interval("--verbose")}, 2},
        // verbosity: the last word wins, only verbose speaks
        {{"--verbose", "FILE"}, false, {"FILE"}, {}, {verbose_line}, 0},
        {{"--interval=0.25", "--verbose"}, false, {}, {}, {"linetally: console options: logging=off interval=0.25s verbosity=1"}, 0},
        {{"--verbose", "--quiet"}, false, {}, {}, {}, 0},
        {{"--quiet", "--verbose"}, false, {}, {}, {verbose_line}, 0},
        // help and version: the first of them among the kept arguments answers
        {{"--version"}, true, {}, {"linetally 0.1.0"}, {}, 0},
        {{"-h"}, true, {}, console_help(), {}, 0},
        {{"--help", "--version"}, true, {}, console_help(), {}, 0},
        {{"--verbose", "--version", "--help"}, true, {}, {"linetally 0.1.0"}, {}, 0},
        {{"--help", "--theme"}, true, {}, {}, {gui_error("--theme")}, 2},
        {{"--version", "--interval", "0"}, true, {}, {}, {invalid_interval("0")}, 2},
        // the first fault stops the walk
        {{"--interval", "0", "--theme"}, true, {}, {}, {invalid_interval("0")}, 2},
    };
    for (const OptionCase& c : cases) {
        // The checks below don't end the loop when they fail, so each failure needs the argument
        // list of its case beside it.
        std::string label;
        for (const std::string& a : c.arguments) label += a + " ";
        SCOPED_TRACE(label);
        // The call takes its own arguments out of the list it is given, so it works on a copy and
        // the table stays as written.
        Lines arguments = c.arguments;
        RunResult result;
        EXPECT_EQ(handle_console_options(arguments, result), c.stop);
        if (!c.stop) {
            EXPECT_EQ(arguments, c.kept);
        }
        // Output, errors and status are compared for stopping and continuing runs alike; a run
        // that goes on must still have status 0.
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

TEST(ConsoleOptions, UsageIsAppendedAfterExistingLines) {
    Lines lines = {"first"};
    append_app_usage(lines);
    // One existing line plus the four of usage. This has to be an ASSERT, because lines[0] and
    // begin() + 1 below are only valid on a list that isn't empty.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), usage);
}

}  // namespace
