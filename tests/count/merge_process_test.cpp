// `--logic merge` through the real program: reports of real counts merged and compared with
// the count of the original lines put together.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using Arguments = std::vector<std::string>;

// Path of the program under test; the macro has to be defined as a string when this is compiled.
const std::string binary = LINETALLY_BIN;

// The input is empty unless given, so a run without FILEs reads an empty standard input.
ProcessOptions console(std::string input = "") {
    ProcessOptions options;
    options.input = std::move(input);
    options.env["DISPLAY"] = std::nullopt;  // never the window
    return options;
}

// Tells whether a set of options folds case, because the partial reports then have to be counted
// with the fold as well.
bool folds(const Arguments& options) {
    for (const std::string& option : options) {
        if (option == "--ignore-case") return true;
    }
    return false;
}

Arguments joined(Arguments a, const Arguments& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a row as the program prints it: the count right-aligned in at least seven columns, two
// spaces, the text. row(3, "fine") has six spaces before the 3, and a longer count widens the
// column instead of being cut.
std::string row(std::uint64_t count, const std::string& text) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%7" PRIu64, count);
    return std::string(digits) + "  " + text + "\n";
}

// Comparing the error output too checks the summary line, and with it the numbers of distinct and
// total lines.
void expect_same_run(const ProcessResult& got, const ProcessResult& wanted) {
    EXPECT_EQ(got.out, wanted.out);
    EXPECT_EQ(got.err, wanted.err);
    EXPECT_EQ(got.status, wanted.status);
}

class Merge : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/linetally-merge-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        // The files go first, because rmdir removes only an empty directory.
        for (const std::string& path : written) std::remove(path.c_str());
        rmdir(directory.c_str());
    }

    std::string write_file(const std::string& bytes) {
        // The number of files written so far gives the name, so names do not repeat: file0, file1
        // and so on.
        std::string path = directory + "/file" + std::to_string(written.size());
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (!file) return path;
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        // Buffered bytes may reach the disk only on closing, so a failure here counts as a failed
        // write.
        EXPECT_EQ(std::fclose(file), 0);
        written.push_back(path);
        return path;
    }

    // The report of one original, counted as a partial count is: the fold, and nothing else.
    std::string report_file(const std::string& original, bool fold) {
        // Options that drop rows must stay out of a partial count. With --min-count=2, a text
        // found once in each of two originals would vanish from both reports, although it counts 2
        // in all.
        Arguments arguments;
        if (fold) arguments.push_back("--ignore-case");
        arguments.push_back(write_file(original));
        ProcessResult r = run_process(binary, arguments, console());
        EXPECT_EQ(r.status, 0) << r.err;
        return write_file(r.out);
    }

    std::vector<std::string> report_files(const std::vector<std::string>& originals, bool fold) {
        std::vector<std::string> reports;
        for (const std::string& original : originals) reports.push_back(report_file(original, fold));
        return reports;
    }

    static ProcessResult count_of_all(const std::vector<std::string>& originals, const Arguments& options) {
        // The originals are put together with nothing between them. Each one therefore has to be
        // empty or end in a line feed, or its last line would run into the first line of the next.
        std::string all;
        for (const std::string& original : originals) all += original;
        return run_process(binary, options, console(all));
    }

    static ProcessResult merge(const Arguments& options, const std::vector<std::string>& reports,
                               const std::string& input = "") {
        // Without any reports the program merges the given input from its standard input instead.
        return run_process(binary, joined(joined({"--logic", "merge"}, options), reports), console(input));
    }

    // Merges the reports in one go and as a tree (two halves merged plainly, then merged with
    // the options), and expects both to print what counting all the originals prints.
    void expect_merge_is_count(const std::vector<std::string>& originals, const Arguments& options) {
        ProcessResult wanted = count_of_all(originals, options);
        std::vector<std::string> reports = report_files(originals, folds(options));
        expect_same_run(merge(options, reports), wanted);

        // The halves are merged with the fold at most; sorting and cutting rows wait for the last
        // merge, for the same reason as in the partial counts.
        Arguments plain = folds(options) ? Arguments{"--ignore-case"} : Arguments{};
        // With a single report half is 0, so the left merge gets no FILE, reads an empty input and
        // yields an empty report. The tree then also covers merging with nothing. Three reports
        // are split into one and two.
        std::size_t half = reports.size() / 2;
        ProcessResult left = merge(plain, {reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(half)});
        ProcessResult right = merge(plain, {reports.begin() + static_cast<std::ptrdiff_t>(half), reports.end()});
        expect_same_run(merge(options, {write_file(left.out), write_file(right.out)}), wanted);
    }

    std::string directory;
    std::vector<std::string> written;
};

const std::vector<Arguments> option_sets = {
    {},
    {"--ignore-case"},
    {"--sort", "alpha"},
    {"-n", "2"},
    {"--min-count=2"},
    {"--ignore-case", "--sort", "alpha", "-n", "3", "--min-count", "2"},
};

// Every case runs with every set of options. The output is compared byte for byte, so the merge
// also has to choose the same order among equal counts, and the same spelling for texts that fold
// together, as the count of all lines does.
TEST_F(Merge, MergedReportsPrintWhatTheCountOfAllTheLinesPrints) {
    struct Case {
        const char* name;
        std::vector<std::string> originals;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"tabs", {"a\tb\n\tx\na\tb\n", "\tx\nx\t\n"}},
        {"inner and trailing CR", {"a\rb\nx\r\r\n", "a\rb\r\nx\n\r\n"}},
        {"bytes above 0x7F", {"\xc3\xa9t\xc3\xa9\n\xc3\x89T\xc3\x89\n\xff\n", "\xc3\xa9t\xc3\xa9\n\xff\xfe\n"}},
        {"empty text", {"\n\na\n", "\r\n", "a\n\n"}},
        {"same text in several files", {"x\ny\n", "y\nx\ny\n", "x\n", "z\nx\n"}},
        {"spellings that fold together", {"Apple\napple\nBANANA\n", "APPLE\nbanana\n", "apple\nBanana\ncherry\n"}},
        {"blank-led and blank-ended texts", {"  x\n x\nx \n", "   x\n x\n"}},
        {"empty files", {"", "a\n", "", ""}},
        {"NUL inside a line", {"ab\0cd\nab\n"s, "ab\0\n"s}},
        {"one file", {"b\na\nb\nA\n"}},
        {"rows longer than the read block", {std::string(3 << 20, 'q') + "\nx\n", "x\n" + std::string(3 << 20, 'q') + "\n"}},
    };
    for (const Case& c : cases) {
        for (const Arguments& options : option_sets) {
            SCOPED_TRACE(c.name + (" with" + ::testing::PrintToString(options)));
            expect_merge_is_count(c.originals, options);
        }
    }
}

TEST_F(Merge, CountsOfEveryWidthAddUpAndWidenTheColumn) {
    // The counts of the other texts leave room for the top count to bring the total to 2^64 - 1.
    const std::uint64_t top = UINT64_MAX - (1 + 9 + 9999999 + 99999999) - 4;
    // Each count but the first gains 1 from the second report. For 9, 9999999 and 99999999 that
    // adds a digit, and the last two thereby reach eight and nine digits, past the seven columns.
    std::string a = row(1, "one") + row(9, "nine") + row(9999999, "seven") + row(99999999, "eight") + row(top, "top");
    std::string b = row(1, "nine") + row(1, "seven") + row(1, "eight") + row(1, "top");
    ProcessResult r = merge({"--sort", "alpha"}, {write_file(a), write_file(b)});
    EXPECT_EQ(r.out, row(100000000, "eight") + row(10, "nine") + row(1, "one") + row(10000000, "seven") +
                         row(top + 1, "top"));
    EXPECT_EQ(r.err, "linetally: 5 distinct line(s) in 18446744073709551615 total line(s)\n");
    EXPECT_EQ(r.status, 0);
    // Checks the helper itself, so that the widening expected above is spelled out once as plain
    // text.
    EXPECT_EQ(row(10000000, "seven"), "10000000  seven\n");
}

// The three reports hold 5000000, 5000000 and 1 of the same text, seven digits at most. Their sum,
// 10000001, is the first to need an eighth column.
TEST_F(Merge, ACountPastSevenColumnsMatchesTheCount) {
    std::string lines;
    for (int i = 0; i < 5000000; ++i) lines += "w\n";
    expect_merge_is_count({lines, lines, "w\nv\n"}, {});
}

TEST_F(Merge, AnythingThatIsNotARowIsRefusedWhole) {
    using namespace std::string_literals;
    const std::string good = row(3, "fine") + row(1, "");
    struct Case {
        std::string report;
        int line;  // of the first line that is not a row
    };
    const Case cases[] = {
        {"a\n", 1},
        {"\n", 1},
        {good + "\n", 3},
        {"      0  zero\n", 1},
        {"      1 one space\n", 1},
        {"      1\tx\n", 1},
        {"      1\n", 1},
        {"      1 \n", 1},
        {"1  unpadded\n", 1},
        {"       1  padded too far\n", 1},
        {"0000001  leading zeros\n", 1},
        {"     -1  negative\n", 1},
        {"     +1  signed\n", 1},
        {"\t     1  tab-led\n", 1},
        {"18446744073709551616  past 64 bits\n", 1},
        {"99999999999999999999999  far past\n", 1},
        {good + "      1  ends in NUL\0\n"s, 3},
        {"      1  NUL\0inside\n"s, 1},
        {"      1  a\n1", 2},
        {good + "      2  a\n    x\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.report));
        std::string path = write_file(c.report);
        std::string at_line = ":" + std::to_string(c.line) + ": not a count row\n";
        // A valid report comes first, yet nothing of it may be printed. Its two rows do not shift
        // the reported line either, because lines are numbered within each file.
        ProcessResult r = merge({}, {write_file(good), path});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "linetally: " + path + at_line);
        EXPECT_EQ(r.status, 1);

        r = merge({"-n", "1"}, {}, c.report);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "linetally: -" + at_line);
        EXPECT_EQ(r.status, 1);
    }
}

// The limit holds for the total, not just for one text: a and b are different, and each count fits
// by itself, but together they reach 2^64. The row that goes past the limit is the one named.
TEST_F(Merge, CountsPastSixtyFourBitsAreRefused) {
    std::string top = row(UINT64_MAX, "a");
    // A braced list is evaluated from left to right, so the file with b is written last and is the
    // one that written.back() names.
    ProcessResult r = merge({}, {write_file(top), write_file(row(1, "b"))});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "linetally: " + written.back() + ":1: counts add up to more than 64 bits\n");
    EXPECT_EQ(r.status, 1);
    r = merge({}, {}, top + row(1, "a"));
    EXPECT_EQ(r.err, "linetally: -:2: counts add up to more than 64 bits\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Merge, StandardInputFilesAndTheirFailures) {
    std::string a = write_file(row(2, "x") + row(1, "y"));
    std::string empty = write_file("");
    // The text y appears in two rows of one input, and those rows are added up just like rows from
    // different files.
    ProcessResult r = merge({}, {}, row(2, "x") + row(1, "y") + row(1, "y"));
    EXPECT_EQ(r.out, row(2, "x") + row(2, "y"));
    EXPECT_EQ(r.err, "linetally: 2 distinct line(s) in 4 total line(s)\n");
    EXPECT_EQ(r.status, 0);

    r = merge({}, {empty});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "linetally: 0 distinct line(s) in 0 total line(s)\n");
    EXPECT_EQ(r.status, 0);
    // No FILE and an empty standard input must give the same result as one empty FILE.
    expect_same_run(merge({}, {}), r);

    struct Case {
        Arguments arguments;
        std::string err;
        int status;
    };
    // A FILE that cannot be read ends with status 1, a wrong argument with status 2, and in both
    // cases nothing is printed from the good report. Options are still recognised after a FILE.
    // "-" is not accepted as a name for standard input, even though messages use it, and --sort
    // takes its value as a separate argument only.
    const Case cases[] = {
        {{a, directory + "/missing"}, "linetally: No such file or directory\n", 1},
        {{a, directory}, "linetally: Is a directory\n", 1},
        {{a, "--selftest"}, "linetally: unknown option --selftest\n", 2},
        {{"-", a}, "linetally: unknown option -\n", 2},
        {{"--sort=alpha", a}, "linetally: unknown option --sort=alpha\n", 2},
        {{"--theme", "nord", a}, "linetally: error: console-only app: GUI option --theme is not supported\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        r = merge({}, c.arguments);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }

    r = merge({"--verbose"}, {a});
    // The line about the options comes before the summary, which itself stays as it is without
    // --verbose.
    EXPECT_EQ(r.err, "linetally: console options: logging=off interval=5s verbosity=1\n"
                     "linetally: 2 distinct line(s) in 3 total line(s)\n");
    r = run_process(binary, {"--logic", "merged"}, console());
    EXPECT_EQ(r.err, "linetally: unknown logic command\n");
    EXPECT_EQ(r.status, 2);
}

// Random originals of lines from a small alphabet that makes equal texts, folded spellings,
// CRs, tabs, high bytes and NULs likely, in random files with random options.
std::string random_original(std::mt19937& random) {
    using namespace std::string_literals;
    // The s suffix on the piece with a NUL keeps all three of its bytes; a plain literal would end
    // at the NUL when turned into a string.
    static const std::string pieces[] = {"a", "A", "b", "B", "ab", "\t", " ", "\r", "\xe9", "\xc9", "x\0y"s, ""};
    static const std::string endings[] = {"\n", "\r\n", "\r\r\n"};
    std::string original;
    int lines = std::uniform_int_distribution<int>(0, 40)(random);
    for (int i = 0; i < lines; ++i) {
        int length = std::uniform_int_distribution<int>(0, 3)(random);
        // Zero to three pieces for a line, and one piece is itself empty, so empty lines and
        // repeated short texts are common.
        for (int k = 0; k < length; ++k) original += pieces[random() % std::size(pieces)];
        original += endings[random() % std::size(endings)];
    }
    return original;
}

Arguments random_options(std::mt19937& random) {
    Arguments options;
    if (random() % 2) options.push_back("--ignore-case");
    if (random() % 3 == 0) options.insert(options.end(), {"--sort", "alpha"});
    // -n can be 0 to 5 and --min-count below 0 to 3, so zero is tried for both.
    if (random() % 3 == 0) options.insert(options.end(), {"-n", std::to_string(random() % 6)});
    if (random() % 3 == 0) options.push_back("--min-count=" + std::to_string(random() % 4));
    return options;
}

TEST_F(Merge, MergedReportsOfRandomInputsMatchTheCountOfTheirConcatenation) {
    const unsigned seed = 20261224;
    std::mt19937 random(seed);
    for (int round = 0; round < 40; ++round) {
        // All rounds draw from one generator, so repeating a failed round means running those
        // before it from the same seed.
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        // One to five originals; a single one also exercises the empty half of the tree.
        std::vector<std::string> originals(1 + random() % 5);
        for (std::string& original : originals) original = random_original(random);
        expect_merge_is_count(originals, random_options(random));
        // Stops after the first round that fails, so the output shows one set of inputs and not
        // the failures of up to forty.
        if (HasFailure()) return;
    }
}

}  // namespace
