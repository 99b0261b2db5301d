// The console front end: options, FILE handling, rows, summary and statuses of run_app.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "count/engine/engine.h"
#include "count/front/app_options.h"
#include "count/front/console.h"
#include "count/front/selftest.h"
#include "count/report/report.h"

namespace {

using Lines = std::vector<std::string>;

// Each test gets a fresh temporary directory holding the sample file. Files have to be made
// through write_file, which records their paths: TearDown removes exactly those and then calls
// rmdir, which refuses a directory that still has entries.
class RunAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // can be copied to directory only after the call.
        char pattern[] = "/tmp/linetally-count-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        sample = write_file("sample.txt", sample_text);
    }
    void TearDown() override {
        for (const std::string& path : files) std::remove(path.c_str());
        rmdir(directory.c_str());
    }
    // The ASSERT macros need a function returning void, so the checks here are EXPECTs. fclose is
    // checked as well as fwrite because buffered bytes may fail to reach the disk only at the
    // close.
    std::string write_file(const std::string& name, const std::string& bytes) {
        std::string path = directory + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "w");
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        EXPECT_EQ(std::fclose(file), 0);
        files.push_back(path);
        return path;
    }
    // "@" stands for the sample file, "@dir" for the directory, "@missing" for no file.
    std::vector<std::string> resolve(std::vector<std::string> arguments) const {
        // The list was taken by value, so the caller's case keeps its placeholders. Only a whole
        // argument is replaced; an "@" inside a longer one stays as it is.
        for (std::string& a : arguments) {
            if (a == "@") a = sample;
            else if (a == "@dir") a = directory;
            else if (a == "@missing") a = directory + "/missing.txt";
        }
        return arguments;
    }
    std::string directory, sample;
    std::vector<std::string> files;
};

const std::string summary = "linetally: 3 distinct line(s) in 6 total line(s)";
// Highest count first, each count right-aligned in seven columns and followed by two spaces. The
// counts 3 + 2 + 1 make the 6 total lines of the summary.
const Lines count_rows = {"      3  apple", "      2  banana", "      1  Apple"};
// Byte order, not dictionary order: 'A' (0x41) sorts before 'a' (0x61), so Apple leads despite its
// count of 1.
const Lines alpha_rows = {"      1  Apple", "      3  apple", "      2  banana"};
const std::string verbose_line = "linetally: console options: logging=off interval=5s verbosity=1";

// One command line, with the placeholders that resolve knows, and the complete output, error lines
// and status it must give.
struct RunCase {
    std::vector<std::string> arguments;
    Lines out;
    Lines err;
    int status;
};

TEST_F(RunAppTest, ArgumentListsGiveExactLinesAndStatus) {
    // Bad option values are not usage errors. "ALPHA" leaves the count order in place, "2x" reads
    // as 2, and "--ignore-case" given as the value of -n reads as 0, so no row is printed while
    // the summary still says 3 distinct lines. A negative value differs by option: -n -1 prints
    // every row, --min-count -1 prints none. With folding, apple's 3 and Apple's 1 become one row
    // of 4.
    const RunCase cases[] = {
        // report and ordering
        {{"@"}, count_rows, {summary}, 0},
        {{"--sort", "alpha", "@"}, alpha_rows, {summary}, 0},
        {{"--sort", "ALPHA", "@"}, count_rows, {summary}, 0},
        {{"--sort", "count", "@"}, count_rows, {summary}, 0},
        {{"--ignore-case", "@"}, {"      4  apple", "      2  banana"}, {"linetally: 2 distinct line(s) in 6 total line(s)"}, 0},
        // filters never change the summary
        {{"--min-count=2", "@"}, {"      3  apple", "      2  banana"}, {summary}, 0},
        {{"--min-count", "2", "@"}, {"      3  apple", "      2  banana"}, {summary}, 0},
        {{"--min-count", "0", "@"}, count_rows, {summary}, 0},
        {{"--min-count", "-1", "@"}, {}, {summary}, 0},
        {{"--min-count", "4294967298", "@"}, {}, {summary}, 0},  // saturates, never wraps to 2
        {{"-n", "0", "@"}, {}, {summary}, 0},
        {{"-n", "-1", "@"}, count_rows, {summary}, 0},
        {{"-n", "2x", "@"}, {"      3  apple", "      2  banana"}, {summary}, 0},
        {{"-n", " +1", "@"}, {"      3  apple"}, {summary}, 0},
        {{"-n", "4294967296", "@"}, count_rows, {summary}, 0},  // saturates, never wraps to 0
        {{"-n", "--ignore-case", "@"}, {}, {summary}, 0},       // the value is taken, folding stays off
        {{"-n", "1", "-n", "2", "@"}, {"      3  apple", "      2  banana"}, {summary}, 0},
        // usage errors: the first fault wins, nothing is counted
        {{"--sort=alpha", "@"}, {}, {"linetally: unknown option --sort=alpha"}, 2},
        {{"--ignore-case=1", "@"}, {}, {"linetally: unknown option --ignore-case=1"}, 2},
        {{"--selftest=1"}, {}, {"linetally: unknown option --selftest=1"}, 2},
        {{"-"}, {}, {"linetally: unknown option -"}, 2},
        {{"@", "-n"}, {}, {"linetally: unknown option -n"}, 2},
        {{"--min-count"}, {}, {"linetally: unknown option --min-count"}, 2},
        {{"--sort"}, {}, {"linetally: unknown option --sort"}, 2},
        {{"--render-mode", "dirty"}, {}, {"linetally: unknown option --render-mode"}, 2},
        {{"@", "@"}, {"      6  apple", "      4  banana", "      2  Apple"}, {"linetally: 3 distinct line(s) in 12 total line(s)"}, 0},
        {{"--bogus", "--selftest"}, {}, {"linetally: unknown option --bogus"}, 2},
        // self-test replaces what the run gathered
        {{"--selftest", "--bogus"}, {"linetally selftest: PASS"}, {}, 0},
        {{"--verbose", "--selftest"}, {"linetally selftest: PASS"}, {}, 0},
        // files that cannot be counted
        {{"@missing"}, {}, {"linetally: No such file or directory"}, 1},
        {{"@dir"}, {}, {"linetally: Is a directory"}, 1},
        // console options reach run_app after --logic run
        {{"--verbose", "@"}, count_rows, {verbose_line, summary}, 0},
        {{"--verbose", "@missing"}, {}, {verbose_line, "linetally: No such file or directory"}, 1},
        {{"--quiet", "--interval", "2", "@"}, count_rows, {summary}, 0},
        {{"@", "--geometry=80x24"}, {}, {"linetally: error: console-only app: GUI option --geometry is not supported"}, 2},
        {{"--version", "@"}, {"linetally 0.1.0"}, {}, 0},
    };
    for (const RunCase& c : cases) {
        std::vector<std::string> arguments = resolve(c.arguments);
        std::string label;
        // The label is built from the unresolved arguments, so a failure shows "@" instead of a
        // random temporary path.
        for (const std::string& a : c.arguments) label += a + " ";
        SCOPED_TRACE(label);
        RunResult result;
        // The result starts out dirty, with a status that no case expects, so a run that appends
        // to old lines or forgets to set a field fails even where the expected lists are empty.
        result.out = {"stale"};
        result.err = {"stale"};
        result.status = 7;
        run_app(result, arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

// The counts live in a table outside RunResult, which count_of reads after the run. A run that
// only answers, such as --help, has to leave the counts of the previous run there.
TEST_F(RunAppTest, AnsweredRunLeavesTheTableAlone) {
    RunResult result;
    run_app(result, {sample});
    run_app(result, {"--help"});
    // The three escaped bytes are the UTF-8 form of an em dash. Only the first line of the help is
    // compared.
    EXPECT_EQ(result.out.front(), "linetally \xE2\x80\x94 count unique lines with frequencies, sorted.");
    EXPECT_EQ(count_of("apple"), 3u);
    run_app(result, {"--bogus"});  // a usage error starts a new run: the table is cleared
    EXPECT_EQ(count_of("apple"), 0u);
}

TEST_F(RunAppTest, RowsKeepTextsExactlyAsFirstSeen) {
    // Six lines make four rows. The CR before an LF is not part of the text, so the first and last
    // lines are both "  x\t" and count 2; X and x fold together and show the spelling seen first.
    // The "%s %d" line would come out garbled if a text were ever used as a format.
    std::string path = write_file("odd.txt", "  x\t\r\n%s %d\r\n\xC3\xA9\nX\nx\n  x\t\n");
    RunResult result;
    run_app(result, {"--ignore-case", path});
    EXPECT_EQ(result.out, (Lines{"      2    x\t", "      2  X", "      1  %s %d", "      1  \xC3\xA9"}));
    EXPECT_EQ(result.err, Lines{"linetally: 4 distinct line(s) in 6 total line(s)"});
}

TEST_F(RunAppTest, LargeCountsWidenTheFirstColumn) {
    std::string lines;
    // 10000000 has eight digits, one more than the column holds, so its row has to grow instead of
    // losing a digit, while the row of y keeps its seven columns.
    for (int i = 0; i < 10000000; ++i) lines += "z\n";
    lines += "y\n";
    RunResult result;
    run_app(result, {write_file("wide.txt", lines)});
    EXPECT_EQ(result.out, (Lines{"10000000  z", "      1  y"}));
    EXPECT_EQ(result.err, Lines{"linetally: 2 distinct line(s) in 10000001 total line(s)"});
}

TEST(FormatRow, MatchesPrintfForEveryWidth) {
    // The values sit on both sides of the seven-column limit (9999999 and 10000000) and of the
    // 32-bit limit, where a narrower type would wrap 4294967296 to 0.
    const std::uint64_t counts[] = {0, 1, 9, 10, 999999, 1000000, 9999999, 10000000, 4294967295u, 4294967296u,
                                    UINT64_MAX};
    // No text may contain a NUL: format_row is given a length, but the %s it is compared with
    // stops at the first NUL.
    const std::string texts[] = {"", "x", "a b\x80\t%d"};
    for (std::uint64_t count : counts) {
        for (const std::string& text : texts) {
            EXPECT_EQ(format_row(count, text.c_str(), text.size()),
                      format_string("%7lu  %s", static_cast<unsigned long>(count), text.c_str()));
        }
    }
}

TEST(FormatString, FormatsAndMeasuresExactly) {
    EXPECT_EQ(format_string("%s", ""), "");
    EXPECT_EQ(format_string("linetally: %lu distinct", 12ul), "linetally: 12 distinct");
    // A text this long shows that the result is sized by measuring it, not cut to a fixed buffer.
    std::string long_text(100000, 'q');
    EXPECT_EQ(format_string("<%s>", long_text.c_str()), "<" + long_text + ">");
}

TEST(ReadNumber, ReadsLikeAtolButSaturates) {
    // Leading white space and one sign are accepted, then digits up to the first other character:
    // "0x10" stops at the x and gives 0, and "- 3" gives 0 because a space follows the sign. One
    // past either end, such as 2147483648, stays at that end.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"", 0},          {"12", 12},     {"  42", 42},  {" \n\t-7", -7}, {"+5", 5},
        {"2x", 2},        {"x2", 0},      {"-", 0},      {"- 3", 0},      {"0x10", 0},
        {"2147483647", INT32_MAX},        {"2147483648", INT32_MAX},      {"4294967296", INT32_MAX},
        {"-2147483648", INT32_MIN},       {"-2147483649", INT32_MIN},
        {"99999999999999999999999999", INT32_MAX}, {"-99999999999999999999999999", INT32_MIN},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(read_number(text), value) << '"' << text << '"';
}

}  // namespace
