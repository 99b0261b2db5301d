// The window's actions without a window: field validation, the argument list handed to the
// engine, and the texts that end up in the text view and the two labels.
#include "count/front/gui_actions.h"
#include "count/engine/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "tests/support/temp_dir.h"

namespace {

using Args = std::vector<std::string>;

// A real file in a fresh directory, removed again by the fixture.
class CountFile : public testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test writes into a directory
    // that could not be created.
    void SetUp() override { ASSERT_FALSE(dir_.path.empty()); }
    // Returns the full path of the new file, which the tests pass on as the path field.
    std::string write(const std::string& file, const std::string& content) { return dir_.write(file, content); }
    // gtest builds a new fixture object for each test, so the tests never share this directory.
    TempDir dir_{"linetally-actions"};
};

// Six lines in all. Case-sensitive they give apple 3, banana 2 and Apple 1; with case ignored they
// give apple 4 and banana 2. The expected rows further down rest on these numbers.
const std::string sample = "apple\nbanana\napple\nApple\nbanana\napple\n";

// Blanks inside the text must survive, because a file name may contain spaces.
TEST(TrimBlank, RemovesOnlyOuterBlanks) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  250 ", "250"},
        {"\r\nfile name.txt\t", "file name.txt"},
        {"a \t b", "a \t b"},
        {"\vx\f", "\vx\f"},  // only space, TAB, CR and LF count as blanks
    };
    for (const Case& c : cases) EXPECT_EQ(trim_blank(c.in), c.out) << "input [" << c.in << "]";
}

// The replacement works byte by byte, so the output has as many bytes as the input. CR becomes a
// mark although trim_blank counts it as a blank.
TEST(SanitizeForDisplay, KeepsTabLfAndPrintableAsciiReplacesEveryOtherByte) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"plain text ~", "plain text ~"},
        {"a\tb\nc", "a\tb\nc"},
        {"cr\r", "cr?"},
        {std::string("nul\0x", 5), "nul?x"},
        {"\x01\x1f\x7f", "???"},
        {"caf\xc3\xa9", "caf??"},        // one UTF-8 character, two bytes, two marks
        {"\xff\xfe\x80", "???"},         // invalid UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_for_display(c.in), c.out);
    // The string starts with a zero byte, so it also proves that the length comes from the string
    // object and not from a terminator.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    std::string shown = sanitize_for_display(every_byte);
    // The loop below indexes up to 255, so a shorter result has to end the test here.
    ASSERT_EQ(shown.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        // Kept are TAB (9), LF (10) and the range 0x20 to 0x7e. CR (13) and DEL (0x7f) lie just
        // outside it and must turn into marks.
        bool kept = b == 9 || b == 10 || (b >= 0x20 && b <= 0x7e);
        EXPECT_EQ(shown[static_cast<std::size_t>(b)], kept ? static_cast<char>(b) : '?') << "byte " << b;
    }
}

// The order is fixed: -n, --min-count, --ignore-case, --sort alpha, and the path last. An empty
// field drops its flag together with the value. Text that is not a number is handed on unchanged,
// so its meaning is left to the engine, and a path that starts with a dash is not altered either.
TEST(BuildCountRequest, ArgumentListForEachCombinationOfFieldsAndBoxes) {
    struct Case { CountFields fields; Args args; };
    const Case cases[] = {
        {{"f.txt", "", "1", false, false}, {"--min-count", "1", "f.txt"}},
        {{"f.txt", "", "", false, false}, {"f.txt"}},
        {{" f.txt\n", " 250 ", "1", false, false}, {"-n", "250", "--min-count", "1", "f.txt"}},
        {{"f.txt", "", "1", true, true}, {"--min-count", "1", "--ignore-case", "--sort", "alpha", "f.txt"}},
        {{"f.txt", "", "", true, false}, {"--ignore-case", "f.txt"}},
        {{"f.txt", "", "", false, true}, {"--sort", "alpha", "f.txt"}},
        {{"f.txt", "100000", "2", false, false}, {"-n", "100000", "--min-count", "2", "f.txt"}},
        {{"f.txt", "abc", "x", false, false}, {"-n", "abc", "--min-count", "x", "f.txt"}},
        {{"f.txt", "-5", "1", false, false}, {"-n", "-5", "--min-count", "1", "f.txt"}},
        {{"f.txt", "100001x", "", false, false}, {"-n", "100001x", "f.txt"}},  // not wholly a number
        {{"-x", "", "", false, false}, {"-x"}},
    };
    for (const Case& c : cases) {
        CountRequest request = build_count_request(c.fields);
        // An empty error string is what marks a request as valid.
        EXPECT_EQ(request.error, "") << c.fields.path << " top=" << c.fields.top;
        EXPECT_EQ(request.arguments, c.args) << c.fields.path << " top=" << c.fields.top;
    }
}

// Each row breaks at least one limit: a path that is blank after trimming, a path over 500 bytes,
// a number field over 20 bytes, or a top N above 100000. The last row breaks two, and the missing
// file wins over the thirty digits.
TEST(BuildCountRequest, RejectsEmptyLongAndCappedFields) {
    struct Case { CountFields fields; std::string error; };
    // The texts are compared in full, since the user sees them unchanged in the window.
    const std::string need = "linetally: need a file", too_long = "linetally: entry too long",
                      capped = "linetally: top N capped at 100000 in GUI";
    const Case cases[] = {
        {{"", "", "1"}, need},
        {{" \t\r\n ", "", "1"}, need},
        {{std::string(501, 'p'), "", "1"}, too_long},
        {{std::string(" ").append(501, 'p').append(" "), "", "1"}, too_long},
        {{"f", std::string(21, '1'), "1"}, too_long},
        {{"f", "", std::string(21, '1')}, too_long},
        {{"f", "100001", "1"}, capped},
        {{"f", " 100001\t", "1"}, capped},
        {{"f", "99999999999999999999", "1"}, capped},  // out of range reads as the largest long
        {{"", std::string(30, '9'), ""}, need},        // the first fault is the one reported
    };
    for (const Case& c : cases) {
        CountRequest request = build_count_request(c.fields);
        EXPECT_EQ(request.error, c.error) << "path of " << c.fields.path.size() << " bytes, top "
                                          << c.fields.top;
        // A rejected request carries no arguments, so a caller cannot start a count with half a
        // list.
        EXPECT_TRUE(request.arguments.empty());
    }
    // The limits themselves pass.
    CountRequest edge = build_count_request(
        {std::string(500, 'p'), std::string(20, '0'), std::string(20, '1'), false, false});
    // Twenty zeros read as 0 and stay under the cap. The twenty ones exceed the largest 64-bit
    // long and still pass, because the cap applies to top N and not to the minimum count.
    EXPECT_EQ(edge.error, "");
    // Five entries: -n, the zeros, --min-count, the ones and the path. The check must be fatal
    // because back() on an empty vector is undefined.
    ASSERT_EQ(edge.arguments.size(), 5u);
    EXPECT_EQ(edge.arguments.back().size(), 500u);
}

TEST(ResultDisplay, JoinsOutThenErrAndPicksTheDetailLine) {
    RunResult result;
    // The accented letter takes two bytes in UTF-8, so the view shows two marks for it.
    result.out = {"      3  apple", "      1  caf\xc3\xa9"};
    result.err = {"linetally: 2 distinct line(s) in 4 total line(s)"};
    // The status is supplied by the caller; the view and the detail line are derived from the two
    // line lists.
    ActionDisplay shown = result_display(result, "count: rc 0");
    EXPECT_EQ(shown.view_text,
              "      3  apple\n      1  caf??\nlinetally: 2 distinct line(s) in 4 total line(s)\n");
    EXPECT_EQ(shown.status_text, "count: rc 0");
    EXPECT_EQ(shown.detail_text, "linetally: 2 distinct line(s) in 4 total line(s)");

    // Without error lines the detail falls back to the last output line, not the first.
    result.err.clear();
    EXPECT_EQ(result_display(result, "s").detail_text, "      1  caf??");
    result.out.clear();
    // With both lists empty the view stays empty, without even a newline. The status text passes
    // through the same byte replacement as the rows.
    ActionDisplay empty = result_display(result, "st\x01");
    EXPECT_EQ(empty.view_text, "");
    EXPECT_EQ(empty.detail_text, "");
    EXPECT_EQ(empty.status_text, "st?");
}

TEST(ResultDisplay, DetailLineIsCutAt110BytesTheViewKeepsTheWholeLine) {
    // 109 and 110 must come through whole, while 111 is the first length that loses a byte.
    for (std::size_t length : {109u, 110u, 111u, 400u}) {
        RunResult result;
        result.err = {std::string(length, 'e')};
        result.status = 2;
        ActionDisplay shown = result_display(result, "count: rc 2");
        // The template argument is spelled out because length is a std::size_t and 110 an int,
        // which std::min cannot deduce to one type.
        EXPECT_EQ(shown.detail_text, std::string(std::min<std::size_t>(length, 110), 'e'));
        EXPECT_EQ(shown.view_text, std::string(length, 'e') + "\n");
    }
}

TEST(ErrorAndMockDisplay, FillAllThreePlaces) {
    // 201 bytes, well past the 110 at which result_display cuts its detail line, with an
    // unprintable byte at the end to show that the text is still sanitised.
    ActionDisplay error = error_display(std::string(200, 'm') + "\xff");
    EXPECT_EQ(error.view_text, std::string(200, 'm') + "?\n");
    EXPECT_EQ(error.status_text, "error");
    EXPECT_EQ(error.detail_text, std::string(200, 'm') + "?");  // not shortened

    RunResult example;
    example.out = {"      3  apple"};
    example.err = {"linetally: 1 distinct line(s) in 3 total line(s)"};
    ActionDisplay mock = mock_display(example, "example counts for example.txt", "mock\x01 data");
    // The note follows the summary as the last line of the view and is also the detail line, which
    // takes it in preference to the summary.
    EXPECT_EQ(mock.view_text,
              "      3  apple\nlinetally: 1 distinct line(s) in 3 total line(s)\n"
              "example counts for example.txt\n");
    EXPECT_EQ(mock.status_text, "mock\x01 data");  // the caption exactly as given
    EXPECT_EQ(mock.detail_text, "example counts for example.txt");
}

TEST_F(CountFile, CountShowsRowsSummaryAndStatusAndEchoesOnTheConsole) {
    std::string path = write("sample.txt", sample);
    // gui_count writes to both streams, so both are captured. They are read back before the first
    // expectation, because gtest reports failures on standard output and a running capture would
    // swallow them.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ActionDisplay shown = gui_count({path, "", "1", false, false});
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // Rows come with the highest count first, then the summary. The view joins what the console
    // receives on two separate streams.
    EXPECT_EQ(shown.view_text,
              "      3  apple\n      2  banana\n      1  Apple\n"
              "linetally: 3 distinct line(s) in 6 total line(s)\n");
    EXPECT_EQ(shown.status_text, "count: rc 0");
    EXPECT_EQ(shown.detail_text, "linetally: 3 distinct line(s) in 6 total line(s)");
    // Rows go to standard output and the summary to standard error, so redirecting one leaves the
    // other clean of it.
    EXPECT_EQ(out, "      3  apple\n      2  banana\n      1  Apple\n");
    EXPECT_EQ(err, "linetally: 3 distinct line(s) in 6 total line(s)\n");
}

TEST_F(CountFile, CountOptionsReachTheEngine) {
    std::string path = write("sample.txt", sample);
    struct Case { CountFields fields; std::string view; };
    // A limit or a minimum count hides rows but leaves the summary alone: with minimum 2 the Apple
    // row disappears, yet 3 distinct lines are still reported. Ignoring case does change it, as
    // Apple and apple become one line.
    const std::string summary = "linetally: 3 distinct line(s) in 6 total line(s)\n";
    const Case cases[] = {
        {{path, "abc", "1"}, summary},  // a limit that reads as 0 shows no rows
        {{path, "-5", "1"}, "      3  apple\n      2  banana\n      1  Apple\n" + summary},
        {{path, "", "2"}, "      3  apple\n      2  banana\n" + summary},
        {{path, "", "", true, true},
         "      4  apple\n      2  banana\nlinetally: 2 distinct line(s) in 6 total line(s)\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ActionDisplay shown = gui_count(c.fields);
        // The text is discarded, but the call is needed: it ends the capture, and gtest aborts if
        // a second one starts while the first is running.
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(shown.view_text, c.view) << "top=" << c.fields.top << " min=" << c.fields.min_count;
    }
}

TEST_F(CountFile, BadBytesInTheFileAreSanitisedOnlyOnScreen) {
    std::string path = write("bytes.txt", "caf\xc3\xa9\nbell\x07\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The last flag asks for alphabetical order, which puts bell ahead of caf although it comes
    // second in the file.
    ActionDisplay shown = gui_count({path, "", "1", false, true});
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The echo keeps the original bytes, so console output can be processed further without loss.
    EXPECT_EQ(out, "      1  bell\x07\n      1  caf\xc3\xa9\n");
    EXPECT_EQ(shown.view_text, "      1  bell?\n      1  caf??\n"
                               "linetally: 2 distinct line(s) in 2 total line(s)\n");
}

TEST_F(CountFile, FailedCountsShowTheEngineMessage) {
    // Starts with "-x", so the engine takes the path for an option. The two unprintable bytes sit
    // at positions 5 and 9, early enough to fall inside the shortened detail line.
    std::string dashes(200, '-');
    dashes[1] = 'x';
    dashes[5] = '\x01';
    dashes[9] = '\xc3';
    // The prefix "linetally: unknown option " is 26 bytes long, which leaves 84 bytes of the path
    // in the 110-byte detail. Replacement is one byte for one, so cutting before or after it gives
    // the same text.
    struct Case { std::string path; std::string status; std::string detail; };
    const Case cases[] = {
        {dir_.name() + "/missing.txt", "count: rc 1", "linetally: No such file or directory"},
        {dashes, "count: rc 2", sanitize_for_display(("linetally: unknown option " + dashes).substr(0, 110))},
        {std::string(500, '-'), "count: rc 2", ("linetally: unknown option " + std::string(500, '-')).substr(0, 110)},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ActionDisplay shown = gui_count({c.path, "", "1", false, false});
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        // A file that cannot be opened gives rc 1, a rejected argument rc 2.
        EXPECT_EQ(shown.status_text, c.status);
        EXPECT_EQ(shown.detail_text, c.detail);
        EXPECT_NE(err, "");  // the engine's message is echoed as well
        if (c.status == "count: rc 2") {
            // The view holds the whole message, including the part of the path that the detail
            // line cuts off.
            EXPECT_EQ(shown.view_text, sanitize_for_display("linetally: unknown option " + c.path) + "\n");
        }
    }
}

TEST(Actions, ValidationErrorsEchoOnStandardOutputOnly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The path is blank after trimming, so build_count_request refuses it and the status reads
    // "error" in place of a return code.
    ActionDisplay shown = gui_count({"  ", "", "1", false, false});
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "linetally: need a file\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(shown.view_text, "linetally: need a file\n");
    EXPECT_EQ(shown.status_text, "error");
}

TEST(Actions, SelftestAndExampleDisplays) {
    testing::internal::CaptureStdout();
    // Only standard output is captured here, as the result line is expected there.
    ActionDisplay selftest = gui_selftest();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "linetally selftest: PASS\n");
    EXPECT_EQ(selftest.view_text, "linetally selftest: PASS\n");
    EXPECT_EQ(selftest.status_text, "selftest: rc 0");
    EXPECT_EQ(selftest.detail_text, "linetally selftest: PASS");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ActionDisplay mock = show_mock_data("mock data (launch)");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // The closing note is echoed after the rows on standard output, while the summary goes to
    // standard error. Only the view shows the summary between them.
    EXPECT_EQ(out, "      3  apple\n      2  banana\n      1  Apple\nexample counts for example.txt\n");
    EXPECT_EQ(err, "linetally: 3 distinct line(s) in 6 total line(s)\n");
    EXPECT_EQ(mock.view_text,
              "      3  apple\n      2  banana\n      1  Apple\n"
              "linetally: 3 distinct line(s) in 6 total line(s)\nexample counts for example.txt\n");
    EXPECT_EQ(mock.status_text, "mock data (launch)");
    EXPECT_EQ(mock.detail_text, "example counts for example.txt");
}

}  // namespace

// The window's Count goes through the same engine: past its memory budget it is written out and
// read back, and the window shows and echoes exactly what a count in memory shows.
TEST_F(CountFile, ACountPastItsBudgetShowsWhatACountInMemoryShows) {
    std::string content;
    // Stops at the first line that reaches 5 MiB (5,242,880 bytes).
    for (std::uint64_t i = 0; content.size() < (5u << 20); ++i) {
        content += (i % 3 ? "Line " : "line ") + std::to_string(i * 7919 % 90000) + (i % 5 ? "\n" : "\r\n");
    }
    std::string path = write("large.txt", content);
    // Every row by count, a short list with a minimum and case ignored, and every row in
    // alphabetical order.
    const CountFields cases[] = {{path, "", "1", false, false}, {path, "100", "2", true, false},
                                 {path, "", "", true, true}};
    setenv("LINETALLY_THREADS", "3", 1);
    for (const CountFields& fields : cases) {
        // Index 0 holds the count in memory, index 1 the one that was written out.
        ActionDisplay shown[2];
        std::string echoed[2];
        for (int spilled = 0; spilled < 2; ++spilled) {
            if (spilled) setenv("LINETALLY_MEMORY", "1", 1);
            else unsetenv("LINETALLY_MEMORY");
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            shown[spilled] = gui_count(fields);
            echoed[spilled] = testing::internal::GetCapturedStdout();
            echoed[spilled] += testing::internal::GetCapturedStderr();
            // Proves that the two runs really took different routes; without it the comparison
            // below could pass on two counts in memory.
            EXPECT_EQ(table_written_out(), spilled == 1);
        }
        // The environment belongs to the whole process, so the setting must not leak into later
        // tests.
        unsetenv("LINETALLY_MEMORY");
        // Compared as a plain bool, because EXPECT_EQ would print both texts on a failure, and
        // these can be very large.
        EXPECT_TRUE(shown[1].view_text == shown[0].view_text) << "top " << fields.top << " min " << fields.min_count;
        EXPECT_EQ(shown[1].status_text, "count: rc 0");
        EXPECT_EQ(shown[1].detail_text, shown[0].detail_text);
        EXPECT_TRUE(echoed[1] == echoed[0]);
    }
    unsetenv("LINETALLY_THREADS");
}
