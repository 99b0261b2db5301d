// Merging on several threads gives byte for byte what merging on one gives: seeded random reports
// with rows of every width, faulty rows at chunk seams and in later files, counts that pass 64
// bits in a later chunk, at 1, 2, 3 and 8 threads, through FILEs, a pipe and standard input
// redirected from a file, with chunks forced small.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "count/front/console.h"
#include "count/report/row_formats.h"
#include "count/report/rows.h"
#include "count/engine/parallel_reader.h"
#include "tests/count/parallel_support.h"
#include "tests/support/pipe_feed.h"

namespace {

using Arguments = std::vector<std::string>;

// ---- Reports -----------------------------------------------------------------------------

std::string row(std::uint64_t count, const std::string& text) {
    return format_row(count, text.data(), text.size()) + "\n";
}

// A text a report can hold: no LF, no NUL; CRs inside and at its end.
std::string random_text(std::mt19937& random, std::size_t chunk) {
    auto kind = static_cast<unsigned>(random() % 100);
    std::string word = "word" + std::to_string(random() % 3000);
    if (kind < 45) return random_spelling(word, random);  // the same texts in every file
    if (kind < 52) return "";
    if (kind < 58) return word + "\t" + std::to_string(random() % 9) + (random() % 2 ? "\t" : "");
    if (kind < 61) return random_spelling(word, random) + std::string(1 + random() % 3, '\r') + "x";
    if (kind < 64) return random_spelling(word, random) + std::string(1 + random() % 3, '\r');
    if (kind < 70) return "\xc3\xa9t\xc3\xa9 " + std::to_string(random() % 50) + (random() % 2 ? "\xff" : "\xc3\x89");
    if (kind < 74) return std::string(1 + random() % 3, ' ') + word;
    if (kind < 75) return std::string(chunk + random() % (2 * chunk), static_cast<char>('k' + random() % 4));
    return "u" + std::to_string(random());
}

// A count of 1 to 13 digits, most of them short; the big ones stop before the total of all the
// reports of a case could pass 64 bits.
std::uint64_t random_count(std::mt19937_64& random, std::uint64_t& budget) {
    auto width = static_cast<unsigned>(random() % 100 < 80 ? 1 + random() % 3 : 4 + random() % 10);
    std::uint64_t least = 1;
    for (unsigned i = 1; i < width; ++i) least *= 10;
    std::uint64_t count = least + random() % (least * 9);
    if (count > budget) count = 1 + random() % 9;
    budget -= count;
    return count;
}

struct Reports {
    std::vector<std::string> files;
    std::string joined() const {
        std::string all;
        for (const std::string& file : files) all += file;
        return all;
    }
};

// `files` reports of about `bytes` each. With `widest`, one of them also holds a row of 20
// digits and others of 17 to 19, so every width of count is met.
Reports random_reports(unsigned seed, std::size_t files, std::size_t bytes, std::size_t chunk, bool widest) {
    std::mt19937 random(seed);
    std::mt19937_64 counts(seed);
    std::uint64_t budget = std::uint64_t{1} << 62;
    Reports reports;
    for (std::size_t f = 0; f < files; ++f) {
        std::string report;
        while (report.size() < bytes) report += row(random_count(counts, budget), random_text(random, chunk));
        reports.files.push_back(report);
    }
    if (widest) {
        std::string& last = reports.files.back();
        std::size_t at = last.find('\n', last.size() / 2) + 1;
        last.insert(at, row(10000000000000000000u, "twenty digits") + row(123456789012345678u, "eighteen") +
                            row(1234567890123456789u, "Eighteen") + row(12345678901234567u, "seventeen"));
    }
    return reports;
}

// Makes a row start at `at` (well inside the report): the row that holds that byte is moved
// there by lengthening the text of the row before it.
std::size_t row_start_at(std::string& report, std::size_t at) {
    std::size_t start = report.rfind('\n', at - 1) + 1;
    EXPECT_GT(start, 0u);
    if (start < at) report.insert(start - 1, std::string(at - start, 'p'));
    return at;
}

// The start of the row before the one that starts at `at`.
std::size_t row_before(const std::string& report, std::size_t at) {
    return report.rfind('\n', at - 2) + 1;
}

// Puts `line` in place of the row that starts at `at` (a row start).
void replace_row(std::string& report, std::size_t at, const std::string& line) {
    std::size_t end = report.find('\n', at);
    report.replace(at, end - at, line);
}

// ---- Running the merge on FILEs, a pipe or redirected standard input -----------------------

// Puts `descriptor` in place of standard input for one merge. Rows a faulty merge left in the
// stream's buffer are dropped, so the next merge starts clean.
RunResult merge_stdin(int descriptor, const Arguments& options) {
    int saved = dup(0);
    dup2(descriptor, 0);
    close(descriptor);
    clearerr(stdin);
    RunResult result;
    Arguments arguments = options;
    run_merge(result, arguments);
    __fpurge(stdin);
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    return result;
}

RunResult merge_pipe(const std::string& bytes, const Arguments& options, unsigned seed) {
    PipeFeed feed(bytes, seed);
    EXPECT_GE(feed.read_end, 0);
    return merge_stdin(feed.read_end, options);
}

RunResult merge_redirected(const std::string& path, off_t offset, const Arguments& options) {
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(lseek(fd, offset, SEEK_SET), offset);
    return merge_stdin(fd, options);
}

RunResult merge_files(const std::vector<std::string>& paths, Arguments options) {
    options.insert(options.end(), paths.begin(), paths.end());
    RunResult result;
    run_merge(result, options);
    return result;
}

class ParallelMerge : public testing::Test {
protected:
    void SetUp() override { previous_pipe_action_ = std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override {
        std::signal(SIGPIPE, previous_pipe_action_);
        parallel_tuning = ParallelTuning{};
        unsetenv("LINETALLY_THREADS");
        for (const std::string& path : paths_) std::remove(path.c_str());
    }
    std::string temp(const std::string& bytes) {
        char name[] = "/tmp/linetally-parallel-merge-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        paths_.push_back(name);
        return name;
    }
    std::vector<std::string> temps(const Reports& reports) {
        std::vector<std::string> paths;
        for (const std::string& file : reports.files) paths.push_back(temp(file));
        return paths;
    }

    // Merges the reports as FILEs, and joined through a pipe and a redirected file (also from
    // `offset` on), at every thread count, and expects what one thread gives each time.
    void expect_every_way_as_one_thread(const Reports& reports, std::size_t chunk, const Arguments& options,
                                        unsigned seed, off_t offset) {
        std::vector<std::string> paths = temps(reports);
        std::string joined = reports.joined();
        std::string joined_path = temp(joined);
        parallel_tuning.chunk_bytes = chunk;
        parallel_tuning.least_parallel_bytes = 0;
        set_threads(1);
        RunResult files = merge_files(paths, options);
        RunResult whole = merge_redirected(joined_path, 0, options);
        RunResult tail = merge_redirected(joined_path, offset, options);
        for (std::size_t threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            set_threads(threads);
            expect_same(merge_files(paths, options), files);
            expect_same(merge_pipe(joined, options, seed), whole);
            expect_same(merge_redirected(joined_path, 0, options), whole);
            expect_same(merge_redirected(joined_path, offset, options), tail);
        }
        first_result_ = files;
        first_paths_ = paths;
    }

    RunResult first_result_;  // of the last reports merged on one thread, as FILEs
    std::vector<std::string> first_paths_;

private:
    std::vector<std::string> paths_;
    void (*previous_pipe_action_)(int) = SIG_DFL;
};

// ---- Reports that merge --------------------------------------------------------------------

TEST_F(ParallelMerge, EveryThreadCountAndEveryWayInGivesTheOneThreadReport) {
    struct Case {
        unsigned seed;
        std::size_t chunk;
        Arguments options;
    };
    const Case cases[] = {
        {1, 4096, {}},
        {2, 4096, {"--ignore-case"}},
        {3, 1000, {"--ignore-case", "--sort", "alpha"}},
        {4, 777, {"--min-count", "2", "-n", "5000"}},
        {5, 65536, {"--ignore-case"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        Reports reports = random_reports(c.seed, 4, 800 << 10, c.chunk, true);
        std::size_t offset = reports.joined().find('\n', reports.files[0].size() / 2) + 1;  // a row start
        expect_every_way_as_one_thread(reports, c.chunk, c.options, c.seed, static_cast<off_t>(offset));
        ASSERT_EQ(first_result_.status, 0) << testing::PrintToString(first_result_.err);
        ASSERT_GT(first_result_.out.size(), 1000u);
    }
}

// Helpers that cannot be started are no error: the merge goes on with those that did.
TEST_F(ParallelMerge, FewerHelpersThanThreadsGiveTheSameReport) {
    Reports reports = random_reports(6, 3, 300 << 10, 2048, true);
    std::vector<std::string> paths = temps(reports);
    parallel_tuning.chunk_bytes = 2048;
    parallel_tuning.least_parallel_bytes = 0;
    set_threads(1);
    RunResult want = merge_files(paths, {"--ignore-case"});
    RunResult want_joined = merge_pipe(reports.joined(), {"--ignore-case"}, 6);
    set_threads(8);
    for (std::size_t helpers : {0u, 1u, 5u}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers started");
        parallel_tuning.helpers_that_start = helpers;
        expect_same(merge_files(paths, {"--ignore-case"}), want);
        expect_same(merge_pipe(reports.joined(), {"--ignore-case"}, 6), want_joined);
    }
}

// ---- Faults ----------------------------------------------------------------------------------

// A row that passes 64 bits with any other, and one that does with another of its kind.
const std::string huge = row(UINT64_MAX, "huge");
const std::string half = row((std::uint64_t{1} << 63) + 5, "half");

// The first fault in input order is the one reported, wherever the chunk seams fall: a line
// that is not a row just before, at and after a seam, two of them in different files, and
// counts that pass 64 bits in a later chunk, also within a chunk whose own sum wraps.
TEST_F(ParallelMerge, TheFirstFaultInInputOrderIsTheOneReported) {
    const std::size_t chunk = 4096;
    struct Case {
        const char* name;
        void (*damage)(Reports&, std::size_t);
        std::size_t file;  // that holds the first fault
        const char* fault;
    };
    const Case cases[] = {
        {"not a row just before a seam",
         [](Reports& r, std::size_t c) {
             replace_row(r.files[1], row_start_at(r.files[1], 37 * c - 1), "      1 one space");
         },
         1, "not a count row"},
        {"not a row at a seam",
         [](Reports& r, std::size_t c) {
             replace_row(r.files[1], row_start_at(r.files[1], 37 * c), "\t      2  tab-led");
         },
         1, "not a count row"},
        {"not a row just after a seam",
         [](Reports& r, std::size_t c) {
             replace_row(r.files[1], row_start_at(r.files[1], 37 * c + 1), std::string("      1  NUL\0inside", 19));
         },
         1, "not a count row"},
        {"not a row in a later file, another earlier in the file after it",
         [](Reports& r, std::size_t c) {
             replace_row(r.files[2], row_start_at(r.files[2], 90 * c + 11), "      0  zero");
             replace_row(r.files[3], row_start_at(r.files[3], 3 * c), "x");
         },
         2, "not a count row"},
        {"two in one file, seams apart",
         [](Reports& r, std::size_t c) {
             replace_row(r.files[2], row_start_at(r.files[2], 150 * c + 100), "");
             replace_row(r.files[2], row_start_at(r.files[2], 20 * c + 7), "0000001  leading zeros");
         },
         2, "not a count row"},
        {"past 64 bits in a later chunk, a faulty row after it",
         [](Reports& r, std::size_t c) {
             std::size_t at = row_start_at(r.files[1], 60 * c + 300);
             r.files[1].insert(at, huge);
             replace_row(r.files[1], at + huge.size(), "bad");
         },
         1, "counts add up to more than 64 bits"},
        {"past 64 bits after a faulty row in its chunk",
         [](Reports& r, std::size_t c) {
             std::size_t at = row_start_at(r.files[1], 60 * c + 300);
             r.files[1].insert(at, huge);
             replace_row(r.files[1], row_before(r.files[1], at), "bad");
         },
         1, "not a count row"},
        {"two halves of 2^64 in one chunk",
         [](Reports& r, std::size_t c) {
             std::size_t at = row_start_at(r.files[2], 45 * c + 1000);
             r.files[2].insert(at, half + row(3, "between") + half);
         },
         2, "counts add up to more than 64 bits"},
        {"past 64 bits in the first row of a file",
         [](Reports& r, std::size_t) { r.files[3].insert(0, huge); },
         3, "counts add up to more than 64 bits"},
    };
    unsigned seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reports reports = random_reports(++seed, 4, 1 << 20, chunk, false);
        c.damage(reports, chunk);
        std::size_t offset = reports.files[0].size() + 3;  // inside the first row of file 2
        expect_every_way_as_one_thread(reports, chunk, {"--ignore-case"}, seed, static_cast<off_t>(offset));
        ASSERT_EQ(first_result_.status, 1);
        EXPECT_TRUE(first_result_.out.empty());
        ASSERT_EQ(first_result_.err.size(), 1u);
        const std::string& message = first_result_.err[0];
        EXPECT_EQ(message.rfind("linetally: " + first_paths_[c.file] + ":", 0), 0u) << message;
        EXPECT_NE(message.find(c.fault), std::string::npos) << message;
    }
}

// ---- Machine-readable reports ---------------------------------------------------------------

// The rows of a text report in another format, under its header (TSV) when `with_header`.
std::string converted(const std::string& report, RowFormat format, bool with_header) {
    RowStyle style{format, false, false, 0};
    std::string out = with_header && format == RowFormat::tsv ? header_line(style) + "\n" : "";
    for (std::size_t at = 0; at < report.size();) {
        std::size_t lf = report.find('\n', at);
        ParsedRow parsed;
        EXPECT_TRUE(parse_row(report.data() + at, lf - at, parsed));
        append_styled_row(out, style, StyledRow{parsed.count, 0, parsed.text, parsed.length});
        out += '\n';
        at = lf + 1;
    }
    return out;
}

// TSV and JSON Lines reports, whose escapes are undone in place by the helpers, merge at every
// thread count, through FILEs, a pipe and redirected standard input, into what their text
// reports merge into; a faulty row near a seam is found where one thread finds it.
TEST_F(ParallelMerge, TsvAndJsonLinesReportsMergeAsTheirTextReports) {
    const std::size_t chunk = 4096;
    unsigned seed = 60;
    for (RowFormat format : {RowFormat::tsv, RowFormat::jsonl}) {
        SCOPED_TRACE(format == RowFormat::tsv ? "tsv" : "jsonl");
        Reports reports = random_reports(++seed, 3, 600 << 10, chunk, true);
        set_threads(1);
        RunResult want = merge_files(temps(reports), {"--ignore-case"});
        ASSERT_EQ(want.status, 0);
        Reports machine;
        std::string joined = converted(reports.joined(), format, true);
        for (const std::string& file : reports.files) machine.files.push_back(converted(file, format, true));
        std::vector<std::string> paths = temps(machine);
        std::string joined_path = temp(joined);
        parallel_tuning.chunk_bytes = chunk;
        parallel_tuning.least_parallel_bytes = 0;
        for (std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            set_threads(threads);
            expect_same(merge_files(paths, {"--ignore-case"}), want);
            expect_same(merge_pipe(joined, {"--ignore-case"}, seed), want);
            expect_same(merge_redirected(joined_path, 0, {"--ignore-case"}), want);
        }

        std::string& damaged = machine.files[1];
        std::size_t at = damaged.find('\n', 37 * chunk) + 1;
        damaged.insert(at, format == RowFormat::tsv ? "2\tbad \\q escape\n" : "{\"count\": 2, \"line\": \"\\q\"}\n");
        auto rows_before = std::count(damaged.begin(), damaged.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        std::size_t line = 1 + static_cast<std::size_t>(rows_before);
        paths = temps(machine);
        for (std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
            set_threads(threads);
            RunResult faulty = merge_files(paths, {});
            EXPECT_EQ(faulty.status, 1);
            EXPECT_EQ(faulty.err, std::vector<std::string>{"linetally: " + paths[1] + ":" + std::to_string(line) +
                                                           ": not a count row"});
        }
    }
}

}  // namespace
