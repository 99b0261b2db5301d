// The output formats through the real program, read back by real consumers: Python's csv and
// json modules recover every count and text byte for byte; the shares against exact decimal
// division; the text format with the new options left out is the report as it was; TSV and
// JSON Lines reports merge into the count of the lines put together.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using Arguments = std::vector<std::string>;

const std::string binary = LINETALLY_BIN;
const std::string read_report = READ_REPORT_PY;

ProcessOptions console(std::string input = "", const char* threads = nullptr) {
    ProcessOptions options;
    options.input = std::move(input);
    options.env["DISPLAY"] = std::nullopt;  // never the window
    // Without a thread count the options leave LINETALLY_THREADS alone, so the program settles the
    // number as it would for any caller.
    if (threads) options.env["LINETALLY_THREADS"] = threads;
    return options;
}

// The first list is taken by value, so temporaries can be passed and calls nested. The order of
// the lists is the order on the command line.
Arguments joined(Arguments a, const Arguments& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row as a consumer reads it: the count, the text, and the shares as written ("-" absent).
struct Row {
    std::uint64_t count = 0;
    std::string text;
    std::string percent = "-";
    std::string cumulative = "-";
    // All four fields take part, including the "-" of an absent share, so a report that shows a
    // column nobody asked for does not match.
    bool operator==(const Row&) const = default;
};

// GoogleTest uses this operator to print rows that differ. PrintToString quotes the text, which
// keeps tabs, blanks and control bytes visible in the message.
std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.count << " " << ::testing::PrintToString(row.text) << " " << row.percent << " "
               << row.cumulative;
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    // Two digits make one byte: "6162" becomes 0x61 0x62, the text ab. An empty field gives an
    // empty text, and an odd digit at the end would be ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// What read_report.py printed: count, hex of the text, percent, cumulative, tab-separated.
std::vector<Row> rows_printed_by_python(const std::string& printed) {
    std::vector<Row> rows;
    std::istringstream lines(printed);
    // The texts arrive in hex, so a tab or CR inside one cannot be mistaken for the end of a field
    // or a line.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Row row;
        std::string hex;
        fields >> row.count;
        // The extraction above stops in front of the tab, which is skipped here as exactly one
        // character. Reading the hex with >> instead would skip all blanks, and for the empty
        // line, whose hex is empty, it would take the percent as the text.
        fields.ignore(1);
        std::getline(fields, hex, '\t');
        std::getline(fields, row.percent, '\t');
        std::getline(fields, row.cumulative, '\t');
        row.text = from_hex(hex);
        rows.push_back(row);
    }
    return rows;
}

// ---- The model of a count ----------------------------------------------------------------

// The lines of `input` as the program counts them: split after LF, trailing CR and LF bytes
// removed, cut at the first NUL.
std::map<std::string, std::uint64_t> counted_lines(const std::string& input, std::uint64_t& total) {
    std::map<std::string, std::uint64_t> counts;
    total = 0;
    // The loop runs once for each line that has at least one byte, its LF included. Empty input
    // thus has no lines, and a final LF starts no further one. A last line without LF sets at
    // beyond the size, which ends the loop.
    for (std::size_t at = 0; at < input.size();) {
        std::size_t lf = input.find('\n', at);
        std::size_t end = lf == std::string::npos ? input.size() : lf;
        std::string line = input.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // The cut comes after the CRs are removed, so "ab\r\0" keeps its CR and counts as "ab\r".
        // Without a NUL find returns npos, and substr takes the whole line.
        line = line.substr(0, line.find('\0'));
        ++counts[line];
        ++total;
        at = end + 1;
    }
    return counts;
}

// 10000 × part / whole to the nearest whole number, a half up, by long division in decimal:
// the share as "D.DD".
std::string share(std::uint64_t part, std::uint64_t whole) {
    // After the first digit the remainder can be close to whole, so ten times it may not fit in 64
    // bits. The divisor must not be zero, which holds because a row exists only if at least one
    // line was counted.
    unsigned __int128 rest = part;
    std::uint64_t hundredths = 0;
    // Four digits give the share in hundredths of a percent. For 2 of 3 each step divides 20 by 3,
    // giving 6 with remainder 2, hence 6666; twice the remainder is 4, at least 3, so it rounds up
    // to 66.67. For 1 of 1 the first quotient is 10, and the later steps make it 10000, which
    // prints as 100.00.
    for (int digit = 0; digit < 4; ++digit) {
        rest *= 10;
        hundredths = hundredths * 10 + static_cast<std::uint64_t>(rest / whole);
        rest %= whole;
    }
    if (rest * 2 >= whole) ++hundredths;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%02" PRIu64, hundredths / 100, hundredths % 100);
    return text;
}

struct Report {
    bool alpha = false;
    std::int64_t limit = -1;
    std::uint32_t min_count = 1;
    bool percent = false, cumulative = false;

    // Only settings that differ from the defaults become arguments, so a default Report stands for
    // a command line without options. A limit of 0 is passed on, since it asks for no rows, while
    // a negative one is left out.
    Arguments options() const {
        Arguments arguments;
        if (alpha) arguments.insert(arguments.end(), {"--sort", "alpha"});
        if (limit >= 0) arguments.insert(arguments.end(), {"-n", std::to_string(limit)});
        if (min_count != 1) arguments.insert(arguments.end(), {"--min-count", std::to_string(min_count)});
        if (percent) arguments.push_back("--percent");
        if (cumulative) arguments.push_back("--cumulative");
        return arguments;
    }
};

// The rows the report should show, with the shares of the whole input's total.
std::vector<Row> expected_rows(const std::string& input, const Report& report) {
    std::uint64_t total = 0;
    std::map<std::string, std::uint64_t> counts = counted_lines(input, total);
    std::vector<Row> rows;
    // The map yields the texts in unsigned byte order, which is already the alpha order. The
    // stable sort below keeps that order among equal counts, and this is the tie rule of the count
    // order.
    for (const auto& [text, count] : counts) rows.push_back(Row{count, text});
    if (!report.alpha)
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.count > b.count; });
    std::vector<Row> shown;
    std::uint64_t running = 0;
    for (Row& row : rows) {
        // Skips rather than stops, because in alpha order a larger count may still follow. A
        // skipped row uses up none of the limit and adds nothing to the running sum.
        if (row.count < report.min_count) continue;
        if (report.limit >= 0 && static_cast<std::int64_t>(shown.size()) >= report.limit) break;
        running += row.count;
        if (report.percent) row.percent = share(row.count, total);
        // The running sum covers the rows shown so far, but the divisor is the total of the whole
        // input. A report cut short by limit or minimum count can therefore end below 100.00.
        if (report.cumulative) row.cumulative = share(running, total);
        shown.push_back(row);
    }
    return shown;
}

// Rows of the text format: the count, two spaces, the shares as " 12.34%" and two spaces
// each, the text.
std::vector<Row> text_rows(const std::string& out, const Report& report) {
    std::vector<Row> rows;
    for (std::size_t at = 0; at < out.size();) {
        // Relies on each row ending in LF, which a text cannot contain. Without one, at would wrap
        // back to 0.
        std::size_t lf = out.find('\n', at);
        std::string line = out.substr(at, lf - at);
        at = lf + 1;
        Row row;
        std::size_t after_count = line.find_first_not_of(' ');
        std::size_t end = line.find(' ', after_count);
        row.count = std::stoull(line.substr(after_count, end - after_count));
        // From here on the line is cut by position, since the text itself may begin with blanks or
        // hold runs of them. In "      2   40.00%   40.00%  INFO a, b" the count ends at 7, the
        // shares start at 9 and 18, and the text starts at 27.
        std::size_t field = end + 2;
        // The percent column comes before the cumulative one. A null pointer stands for a column
        // that was not asked for and takes no width.
        for (std::string* shown : {report.percent ? &row.percent : nullptr, report.cumulative ? &row.cumulative : nullptr}) {
            if (!shown) continue;
            std::string column = line.substr(field, 7);
            *shown = column.substr(column.find_first_not_of(' '), std::string::npos);
            EXPECT_EQ(shown->back(), '%') << line;
            shown->pop_back();
            EXPECT_EQ(line.substr(field + 7, 2), "  ") << line;
            // Seven characters of share, which "100.00%" fills exactly, and the two spaces after
            // it.
            field += 9;
        }
        row.text = line.substr(field);
        rows.push_back(row);
    }
    return rows;
}

// ---- Seeded inputs -----------------------------------------------------------------------

// Lines with everything the formats must carry: tabs, commas, quotes, backslashes, CR inside,
// blanks at either end, control bytes, UTF-8 of every length, bytes that are not UTF-8, the
// empty line, and escapes written out as text.
std::string seeded_input(unsigned seed, std::size_t lines, std::size_t distinct) {
    static const std::vector<std::string> pieces = {
        "a", "b", "Z", "7", " ", "\t", ",", "\"", "\\", "\r", "\x01", "\x1b", "\x7f", "{", "\\t", "\\x41", "\\u00e9",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\x80", "\xc3", "\xed\xa0\x80", "\xef\xbf\xbd", ":", "=",
    };
    std::mt19937_64 random(seed);
    // The empty text is put in by hand at index 0, among the first eight that are picked more
    // often, so that the empty line occurs in the input and is common.
    std::vector<std::string> texts = {""};
    // The size asked for is an upper bound on the distinct lines, not their number: the same text
    // can be drawn twice, and texts that differ only in trailing CRs count as one line.
    while (texts.size() < distinct) {
        std::string text;
        for (std::size_t n = random() % 9; n > 0; --n) text += pieces[random() % pieces.size()];
        texts.push_back(text);
    }
    std::string input;
    for (std::size_t i = 0; i < lines; ++i) {
        // A third of the picks fall on the first eight texts, which gives the counts a wide
        // spread. The list must hold at least eight texts for these indexes to be valid.
        std::size_t pick = random() % 3 == 0 ? random() % 8 : random() % texts.size();  // some lines much commoner
        input += texts[pick];
        input += random() % 5 == 0 ? "\r\n" : "\n";
    }
    return input;
}

class Formats : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // directory to write in.
    void SetUp() override { ASSERT_FALSE(directory.path.empty()); }

    std::string write_file(const std::string& bytes) {
        // The running number gives each file of a test its own name, so an input and the reports
        // made from it never overwrite one another.
        return directory.write("file" + std::to_string(files_written++), bytes);
    }

    // The report in `format`, read back by Python.
    std::vector<Row> read_by_python(const std::string& format, const std::string& report) {
        ProcessResult read = run_process("/usr/bin/python3", {read_report, format, write_file(report)}, console());
        // Not an ASSERT, because GoogleTest allows those only in functions that return void. After
        // a failed read the caller gets whatever rows were printed, and its own comparison fails
        // as well.
        EXPECT_EQ(read.status, 0) << read.err;
        return rows_printed_by_python(read.out);
    }

    TempDir directory;
    std::size_t files_written = 0;
};

std::string summary_of(const std::string& input) {
    std::uint64_t total = 0;
    // Distinct and total are those of the whole input, as the summary reports them whatever rows
    // are selected.
    std::size_t distinct = counted_lines(input, total).size();
    return "linetally: " + std::to_string(distinct) + " distinct line(s) in " + std::to_string(total) +
           " total line(s)\n";
}

// ---- Every format read back --------------------------------------------------------------

TEST_F(Formats, PythonReadsBackEveryCountAndTextOfEveryFormat) {
    // Enough distinct lines for the rows to be formatted on several threads.
    const std::string input = seeded_input(2701, 120000, 30000);
    const std::string file = write_file(input);
    const std::vector<Row> wanted = expected_rows(input, Report{});
    for (const char* threads : {"1", "4"}) {
        for (const char* format : {"tsv", "csv", "jsonl"}) {
            SCOPED_TRACE(std::string(format) + " on " + threads + " threads");
            ProcessResult run = run_process(binary, {"--format", format, file}, console("", threads));
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, summary_of(input));
            std::vector<Row> rows = read_by_python(format, run.out);
            // The sizes must agree before rows are compared by index. The loop then stops at the
            // first row that differs instead of printing thousands.
            ASSERT_EQ(rows.size(), wanted.size());
            for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], wanted[i]) << "row " << i;
        }
    }
}

TEST_F(Formats, HeadersAndRowsOfTheBundledKindOfLog) {
    const std::string input = "INFO a, b\nINFO a, b\nsaid \"hi\"\n\ttabbed\n\xff\n";
    struct Case {
        Arguments options;
        std::string out;
    };
    // Two of the five lines are equal, so the shares are 40.00 and 20.00. The ties at 1 sort by
    // first byte: tab, s, 0xFF. TSV writes the tab as \t, CSV quotes the field and doubles inner
    // quotes, and JSON Lines shows the byte that is not UTF-8 as U+FFFD with the exact bytes
    // beside it in base64.
    const Case cases[] = {
        {{"--format", "tsv"}, "count\tline\n2\tINFO a, b\n1\t\\ttabbed\n1\tsaid \"hi\"\n1\t\xff\n"},
        {{"--format", "csv", "--percent"},
         "count,percent,line\n2,40.00,\"INFO a, b\"\n1,20.00,\"\ttabbed\"\n1,20.00,\"said \"\"hi\"\"\"\n1,20.00,\xff\n"},
        {{"--format", "jsonl", "-n", "2", "--cumulative"},
         "{\"count\": 2, \"cumulative\": 40.00, \"line\": \"INFO a, b\"}\n"
         "{\"count\": 1, \"cumulative\": 60.00, \"line\": \"\\ttabbed\"}\n"},
        {{"--percent", "--cumulative", "--min-count", "2"}, "      2   40.00%   40.00%  INFO a, b\n"},
        {{"--format", "jsonl", "--sort", "alpha", "-n", "1"}, "{\"count\": 1, \"line\": \"\\ttabbed\"}\n"},
        {{"--format", "jsonl", "--min-count", "1", "--sort", "count", "-n", "-1", "--percent"},
         "{\"count\": 2, \"percent\": 40.00, \"line\": \"INFO a, b\"}\n"
         "{\"count\": 1, \"percent\": 20.00, \"line\": \"\\ttabbed\"}\n"
         "{\"count\": 1, \"percent\": 20.00, \"line\": \"said \\\"hi\\\"\"}\n"
         "{\"count\": 1, \"percent\": 20.00, \"line\": \"\xef\xbf\xbd\", \"line_base64\": \"/w==\"}\n"},
        {{"--format", "tsv", "-n", "0"}, "count\tline\n"},
    };
    for (const Case& c : cases) {
        // A plain call and one with --logic run must agree on output, summary and status.
        for (const Arguments& road : {Arguments{}, Arguments{"--logic", "run"}}) {
            ProcessResult run = run_process(binary, joined(road, c.options), console(input));
            EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.options);
            EXPECT_EQ(run.err, "linetally: 4 distinct line(s) in 5 total line(s)\n");
            EXPECT_EQ(run.status, 0);
        }
    }
}

// Counts past 2^53 come out as exact integers: a double would round them.
TEST_F(Formats, CountsPastTwoToThe53AreExactIntegers) {
    // 2^53 + 1 is the smallest positive integer a double cannot hold. The second count is chosen
    // so that both and the final 1 add up to UINT64_MAX, the largest total that still fits.
    const std::uint64_t big = (std::uint64_t{1} << 53) + 1, biggest = UINT64_MAX - big - 1;
    char rows[160];
    // These are rows of the text format, counts padded to seven places, because merging a
    // hand-written report is the quick way to reach such counts.
    std::snprintf(rows, sizeof rows, "%7" PRIu64 "  big\n%7" PRIu64 "  biggest\n%7d  one\n", big, biggest, 1);
    const std::string report = write_file(rows);
    for (const char* format : {"tsv", "csv", "jsonl"}) {
        ProcessResult merged = run_process(binary, {"--logic", "merge", "--format", format, "--percent", report}, console());
        ASSERT_EQ(merged.status, 0) << merged.err;
        std::vector<Row> read = read_by_python(format, merged.out);
        // The first count is close to 2^53 / 2^64, or 1 in 2048, which is 0.0488 percent and
        // rounds to 0.05.
        const std::vector<Row> wanted = {{biggest, "biggest", "99.95"}, {big, "big", "0.05"}, {1, "one", "0.00"}};
        EXPECT_EQ(read, wanted) << format;
    }
}

// ---- Shares ------------------------------------------------------------------------------

TEST_F(Formats, SharesAreOfTheWholeInputWhateverTheRowsShown) {
    const std::string input = seeded_input(2702, 30000, 3000);
    const std::string file = write_file(input);
    std::mt19937_64 random(2703);
    const char* formats[] = {"text", "tsv", "csv", "jsonl"};
    // The settings taken from the round repeat after 2, 3, 4 and 8 rounds, so 24 rounds go through
    // each combination once. TSV and JSON Lines fall on the odd rounds and are thus in alpha
    // order. At least one share is shown in each round, as the two are left out in different ones.
    for (int round = 0; round < 24; ++round) {
        Report report;
        report.alpha = round % 2 == 1;
        report.limit = round % 3 == 0 ? -1 : static_cast<std::int64_t>(random() % 200);
        report.min_count = round % 4 < 2 ? 1 : static_cast<std::uint32_t>(1 + random() % 40);
        report.percent = round % 8 != 7;
        report.cumulative = round % 8 != 6;
        std::string format = formats[round % 4];
        SCOPED_TRACE(format + " " + ::testing::PrintToString(report.options()));
        ProcessResult run = run_process(binary, joined({"--format", format, file}, report.options()), console());
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<Row> rows = format == "text" ? text_rows(run.out, report) : read_by_python(format, run.out);
        EXPECT_EQ(rows, expected_rows(input, report));
    }
}

TEST_F(Formats, TheLastRunningShareOfAWholeReportIsAHundred) {
    const std::string input = seeded_input(2704, 50000, 20000);
    const std::string file = write_file(input);
    for (const char* threads : {"1", "3"}) {
        for (const char* format : {"tsv", "jsonl"}) {
            ProcessResult run = run_process(binary, {"--format", format, "--cumulative", file}, console("", threads));
            ASSERT_EQ(run.status, 0) << run.err;
            std::vector<Row> rows = read_by_python(format, run.out);
            ASSERT_FALSE(rows.empty());
            // The share is taken from the running count, not added up from rounded shares: three
            // equal lines show 33.33, 66.67 and 100.00, whereas adding 33.33 three times would
            // stop at 99.99.
            EXPECT_EQ(rows.back().cumulative, "100.00");
            EXPECT_EQ(rows, expected_rows(input, Report{false, -1, 1, false, true}));
        }
    }
}

// ---- The text format as it was -----------------------------------------------------------

// With none of the new options, and with --format text, the report is the report of one
// thread, byte for byte.
TEST_F(Formats, TheTextFormatIsTheReportAsItWas) {
    const std::string input = seeded_input(2705, 60000, 25000);
    const std::string file = write_file(input);
    for (const Arguments& options : std::vector<Arguments>{{}, {"--sort", "alpha"}, {"-n", "100", "--min-count", "2"}}) {
        // One thread and no --format give the reference. The loops below run that same setting
        // once more, so a report that varied from run to run would show up too.
        ProcessResult reference = run_process(binary, joined(options, {file}), console("", "1"));
        ASSERT_EQ(reference.status, 0);
        for (const char* threads : {"1", "4"}) {
            for (const Arguments& format : {Arguments{}, Arguments{"--format", "text"}}) {
                ProcessResult run = run_process(binary, joined(joined(format, options), {file}), console("", threads));
                EXPECT_EQ(run.out, reference.out);
                EXPECT_EQ(run.err, reference.err);
                EXPECT_EQ(run.status, 0);
            }
        }
    }
}

TEST_F(Formats, AFormatNoReportHasIsAUsageError) {
    // Format names are matched with their case, and an empty name is unknown as well; its message
    // then ends in the blank after "format". The line waiting on standard input must not produce a
    // report.
    for (const Arguments& bad : std::vector<Arguments>{{"--format", "xml"}, {"--format", "JSONL"}, {"--format", ""}}) {
        for (const Arguments& road : {Arguments{}, Arguments{"--logic", "run"}, Arguments{"--logic", "merge"}}) {
            ProcessResult run = run_process(binary, joined(road, bad), console("a\n"));
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "linetally: unknown format " + bad[1] + "\n");
            EXPECT_EQ(run.status, 2);
        }
    }
    // As the last argument --format has no value to read, and it is then reported as an unknown
    // option rather than an unknown format.
    ProcessResult last = run_process(binary, {"--logic", "run", "--format"}, console("a\n"));
    EXPECT_EQ(last.err, "linetally: unknown option --format\n");
    EXPECT_EQ(last.status, 2);
}

// ---- Merging machine-readable reports ----------------------------------------------------

TEST_F(Formats, TsvAndJsonLinesReportsMergeIntoTheCountOfAllTheLines) {
    std::vector<std::string> originals;
    for (unsigned part = 0; part < 4; ++part) originals.push_back(seeded_input(2710 + part, 8000, 2500));
    std::string all;
    // Each seeded part ends in LF, so joining them runs no two lines together.
    for (const std::string& original : originals) all += original;
    const std::vector<Arguments> option_sets = {{}, {"--ignore-case"}, {"--sort", "alpha", "-n", "50"}, {"--min-count", "3"}};
    const std::vector<Arguments> report_forms = {
        {"--format", "tsv"}, {"--format", "jsonl"}, {"--format", "tsv", "--percent", "--cumulative"},
        {"--format", "jsonl", "--percent"}, {}};
    for (const Arguments& options : option_sets) {
        bool fold = !options.empty() && options[0] == "--ignore-case";
        // The wanted result is a direct count of the joined input with the same options, always in
        // the text format.
        ProcessResult wanted = run_process(binary, options, console(all));
        ASSERT_EQ(wanted.status, 0);
        for (std::size_t form = 0; form < report_forms.size(); ++form) {
            SCOPED_TRACE(::testing::PrintToString(options) + " from " + ::testing::PrintToString(report_forms[form]));
            // Every part in this form but the last, which comes in the next form: mixed inputs.
            Arguments reports;
            for (std::size_t part = 0; part < originals.size(); ++part) {
                Arguments partial = part + 1 < originals.size() ? report_forms[form]
                                                                : report_forms[(form + 1) % report_forms.size()];
                // Folding is the one option the parts share with the merge. A folded count keeps
                // the first spelling, but a report no longer shows the order of the input: Apple,
                // apple, apple counted without folding would list apple first. Sorting and
                // selection are left to the merge, because a line found twice in each of four
                // parts has 8 in all, yet --min-count 3 would drop it from each part.
                if (fold) partial.push_back("--ignore-case");
                ProcessResult report = run_process(binary, partial, console(originals[part]));
                ASSERT_EQ(report.status, 0);
                reports.push_back(write_file(report.out));
            }
            // The reports are passed in the order of their parts, which keeps the earliest
            // spelling first when folding.
            ProcessResult merged = run_process(binary, joined(joined({"--logic", "merge"}, options), reports), console());
            EXPECT_EQ(merged.out, wanted.out);
            EXPECT_EQ(merged.err, wanted.err);
            EXPECT_EQ(merged.status, 0);
        }
    }
}

TEST_F(Formats, AMergeReadsEachFormFromStandardInputAndOnSeveralThreads) {
    const std::string input = seeded_input(2720, 200000, 60000);
    ProcessResult wanted = run_process(binary, {}, console(input));
    for (const char* format : {"tsv", "jsonl"}) {
        ProcessResult report = run_process(binary, {"--format", format}, console(input));
        ASSERT_EQ(report.status, 0);
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(format) + " on " + threads + " threads");
            ProcessResult piped = run_process(binary, {"--logic", "merge"}, console(report.out, threads));
            EXPECT_EQ(piped.out, wanted.out);
            EXPECT_EQ(piped.err, wanted.err);
            // The same report given by name, so that piped and named input must both lead to the
            // direct count.
            ProcessResult from_file = run_process(binary, {"--logic", "merge", write_file(report.out)}, console("", threads));
            EXPECT_EQ(from_file.out, wanted.out);
            EXPECT_EQ(from_file.err, wanted.err);
        }
    }
}

TEST_F(Formats, AMergeRefusesWhatNoMachineReadableReportHolds) {
    struct Case {
        std::string report;
        int line;
    };
    const Case cases[] = {
        {"count\tline\n2\tfine\n2\tbad\\q\n", 3},
        {"count\tline\n2\ta\tb\n", 2},
        {"count\tline\n2\tends in CR\r\n", 2},
        {"count\tline\n0\tzero\n", 2},
        {"count\tline\n\n", 2},
        {"count\tpercent\tline\n2\tno share\n", 2},
        {"count,line\n2,x\n", 1},  // CSV is not read back
        {"count\tline\textra\n", 1},
        {"{\"count\": 2, \"line\": \"x\"}\n{\"count\": 2}\n", 2},
        {"{\"count\": 2, \"line\": \"x\"}\n      2  text row\n", 2},
        {"{\"count\": 2.5, \"line\": \"x\"}\n", 1},
        {"{\"count\": 18446744073709551615, \"line\": \"x\"}\n{\"count\": 1, \"line\": \"y\"}\n", 2},
    };
    for (const Case& c : cases) {
        std::string path = write_file(c.report);
        ProcessResult merged = run_process(binary, {"--logic", "merge", path}, console());
        // Nothing is printed even when rows before the refused line were good, so a caller never
        // receives part of a merged report.
        EXPECT_EQ(merged.out, "") << c.report;
        EXPECT_EQ(merged.status, 1) << c.report;
        std::string at = path + ":" + std::to_string(c.line) + ": ";
        // rfind with position 0 can match only at the start, so this checks the prefix with path
        // and line number and leaves the wording of the reason open.
        EXPECT_EQ(merged.err.rfind("linetally: " + at, 0), 0u) << merged.err;
    }
}

}  // namespace
