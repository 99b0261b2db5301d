// The report at scale: the sorted order against a plain sort with the report's comparisons,
// the out lines' read interface, and the printed rows, on one thread and on several.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "count/engine/engine.h"
#include "count/report/report.h"
#include "count/report/report_tuning.h"

namespace {

using Lines = std::vector<std::string>;
using Entry = std::pair<std::uint64_t, std::string>;  // count, text

// Sets LINETALLY_THREADS and the two parallel thresholds for one scope, then restores them.
struct ReportThreads {
    explicit ReportThreads(const char* threads, std::size_t sort_threshold = 1, std::size_t slice_rows = 3) {
        setenv("LINETALLY_THREADS", threads, 1);
        set_parallel_sort_threshold(sort_threshold);
        set_row_slice_rows(slice_rows);
    }
    ~ReportThreads() {
        unsetenv("LINETALLY_THREADS");
        set_parallel_sort_threshold(parallel_sort_default_threshold);
        set_row_slice_rows(row_slice_default_rows);
    }
};

const char* const thread_counts[] = {"1", "2", "3", "8"};

// ---- Seeded random tables ----------------------------------------------------------------

struct TableShape {
    const char* name;
    std::size_t entries;
    std::uint64_t largest_count;  // counts drawn from 1 up to this
    std::size_t shared_prefix;    // bytes that three texts in four begin with
    std::size_t longest_tail;
    bool all_share = false;       // every text begins with them (and no empty text)
};

// Distinct texts (no NUL) with counts: ties on counts, texts that share long beginnings and
// differ late, the empty text, bytes above 0x7F, texts that are prefixes of others.
std::map<std::string, std::uint64_t> random_table(const TableShape& shape, unsigned seed) {
    static const unsigned char alphabet[] = {'a', 'b', 'B', ' ', '\t', 0x7F, 0x80, 0xC3, 0xFF, '0'};
    std::mt19937_64 random(seed);
    std::string prefix(shape.shared_prefix, 'p');
    std::map<std::string, std::uint64_t> table;
    if (!shape.all_share) table.emplace("", 1 + random() % shape.largest_count);
    while (table.size() < shape.entries) {
        std::string text = shape.all_share || random() % 4 ? prefix : "";
        for (std::size_t n = random() % (shape.longest_tail + 1); n > 0; --n)
            text += static_cast<char>(alphabet[random() % sizeof alphabet]);
        table.emplace(text, 1 + random() % shape.largest_count);
    }
    return table;
}

void fill_table(const std::map<std::string, std::uint64_t>& table) {
    reset_table();
    for (const auto& [text, count] : table) ASSERT_TRUE(add_counted_line(text.data(), text.size(), count, false));
}

// The order the report promises, by a plain sort with the two comparisons as stated:
// larger count first, then texts by strcmp; or texts by strcmp alone.
std::vector<Entry> expected_order(const std::map<std::string, std::uint64_t>& table, SortOrder order) {
    std::vector<Entry> entries;
    for (const auto& [text, count] : table) entries.emplace_back(count, text);
    std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
    auto text_before = [](const Entry& a, const Entry& b) { return std::strcmp(a.second.c_str(), b.second.c_str()) < 0; };
    if (order == SortOrder::alpha) {
        std::sort(entries.begin(), entries.end(), text_before);
    } else {
        std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            return a.first != b.first ? a.first > b.first : text_before(a, b);
        });
    }
    return entries;
}

std::vector<Entry> sorted_table(SortOrder order) {
    std::vector<const CountEntry*> sorted;
    EXPECT_TRUE(sorted_entries(order, sorted));
    std::vector<Entry> entries;
    for (const CountEntry* e : sorted) entries.emplace_back(e->count, std::string(entry_text(*e), entry_length(*e)));
    return entries;
}

const TableShape shapes[] = {
    {"one entry", 1, 5, 0, 3},
    {"few entries, more threads than entries", 5, 2, 0, 3},
    {"counts tie a lot", 3000, 3, 0, 6},
    {"every count 1", 3000, 1, 0, 12},
    {"long shared beginnings", 3000, 4, 40, 5},
    {"shared beginning of the rank's length", 2000, 2, 7, 4},
    {"counts spread wide", 3000, 1'000'000'000'000ull, 0, 10},
    {"short texts, many prefixes of others", 3000, 2, 0, 4},
    {"every text shares a long beginning", 3000, 4, 40, 5, true},
    {"every text shares a beginning, every count 1", 3000, 1, 3, 6, true},
};

TEST(ReportOrder, MatchesAPlainSortWithTheStatedComparisonsOnAnyThreadCount) {
    for (const TableShape& shape : shapes) {
        auto table = random_table(shape, static_cast<unsigned>(shape.entries * 31 + shape.shared_prefix));
        fill_table(table);
        for (SortOrder order : {SortOrder::count, SortOrder::alpha}) {
            std::vector<Entry> expected = expected_order(table, order);
            for (const char* threads : thread_counts) {
                ReportThreads setting(threads);
                EXPECT_EQ(sorted_table(order), expected)
                    << shape.name << ", " << threads << " threads, " << (order == SortOrder::alpha ? "alpha" : "count");
            }
            EXPECT_EQ(sorted_table(order), expected) << shape.name << ", default threshold";
        }
    }
}

TEST(ReportOrder, HugeCountsKeepTheirOrder) {
    const std::map<std::string, std::uint64_t> table = {
        {"a", UINT64_MAX / 4}, {"b", UINT64_MAX / 4 - 1}, {"c", 1}, {"d", 1u << 31}, {"e", UINT32_MAX}, {"", 1},
    };
    fill_table(table);
    for (const char* threads : thread_counts) {
        ReportThreads setting(threads);
        EXPECT_EQ(sorted_table(SortOrder::count), expected_order(table, SortOrder::count)) << threads;
    }
}

// ---- Out lines ---------------------------------------------------------------------------

RunResult counted_result(const std::map<std::string, std::uint64_t>& table) {
    fill_table(table);
    std::vector<const CountEntry*> sorted;
    EXPECT_TRUE(sorted_entries(SortOrder::count, sorted));
    RunResult result;
    result.out.push_back("before");
    result.out.set_rows(select_rows(std::move(sorted), 1, -1));
    result.out.push_back("after");
    return result;
}

TEST(OutLines, ReadLikeAListOfStringsWithRowsFormattedInPlace) {
    RunResult result = counted_result({{"apple", 3}, {"Apple", 1}, {"", 2}, {"z", 10'000'000}});
    const Lines expected = {"before", "10000000  z", "      3  apple", "      2  ", "      1  Apple", "after"};
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(expected, result.out);
    ASSERT_EQ(result.out.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(result.out[i], expected[i]) << i;
    Lines iterated;
    for (std::string_view line : result.out) iterated.emplace_back(line);  // each view lives until the next
    EXPECT_EQ(iterated, expected);
    std::vector<std::string_view> views;
    auto at = result.out.begin();
    for (std::size_t i = 0; i < expected.size(); ++i, ++at) views.push_back(*at);
    EXPECT_EQ(views.front(), "before");  // a plain line's view outlives the iterator's moves
    EXPECT_EQ(views.back(), "after");
    EXPECT_EQ(Lines(result.out.begin(), result.out.end()), expected);
    EXPECT_EQ(result.out.front(), "before");
    EXPECT_EQ(result.out.back(), "after");

    OutLines copy = result.out;
    EXPECT_EQ(copy, result.out);
    copy.pop_back();  // the caption-like last line, then rows from the end
    copy.pop_back();
    EXPECT_EQ(copy, (Lines{"before", "10000000  z", "      3  apple", "      2  "}));
    copy.push_back("tail");
    EXPECT_EQ(copy.back(), "tail");
    EXPECT_FALSE(copy == result.out);
    copy = {"x"};
    EXPECT_EQ(copy, Lines{"x"});
    copy.clear();
    EXPECT_TRUE(copy.empty());
}

TEST(OutLines, AResultKeptPastTheNextRunKeepsItsLines) {
    RunResult first = counted_result({{"a", 2}, {"b", 1}});
    RunResult copy = first;
    OutLines moved = std::move(RunResult(counted_result({{"kept", 5}})).out);  // rows of the second run
    const Lines first_lines = {"before", "      2  a", "      1  b", "after"};
    RunResult third = counted_result({{"x", 9}, {"y", 9}});  // the resets leave the others their entries
    EXPECT_EQ(first.out, first_lines);
    EXPECT_EQ(copy.out, first_lines);
    EXPECT_EQ(moved, (Lines{"before", "      5  kept", "after"}));
    EXPECT_EQ(third.out, (Lines{"before", "      9  x", "      9  y", "after"}));
    EXPECT_FALSE(first.out.rows.empty());  // still rows, in the memory of the first run's entries
    EXPECT_FALSE(third.out.rows.empty());
    fill_table({});  // and again, with a popped row and a cleared result among them
    third.out.pop_back();
    third.out.pop_back();
    copy.out.clear();
    EXPECT_EQ(third.out, (Lines{"before", "      9  x"}));
    EXPECT_TRUE(copy.out.empty());
}

// Results kept past the reset are copied, read and let go on other threads while this one
// resets the table and counts again and again: no thread touches what another uses (the
// ThreadSanitizer pass runs this), and every copy reads the rows of its own run.
TEST(OutLines, ResultsHoldingRowsAreCopiedOnOtherThreadsAfterTheReset) {
    const RunResult first = counted_result({{"a", 2}, {"b", 1}});
    const std::string long_text(300, 'k');
    const RunResult second = counted_result({{"kept", 5}, {long_text, 4}});
    reset_table();
    const Lines first_lines = {"before", "      2  a", "      1  b", "after"};
    const Lines second_lines = {"before", "      5  kept", std::string("      4  ").append(long_text), "after"};
    std::latch start(3);
    auto copy_and_read = [&start](const RunResult& kept, Lines& seen) {
        start.arrive_and_wait();
        for (int round = 0; round < 200; ++round) {
            RunResult copy = kept;
            seen = Lines(copy.out.begin(), copy.out.end());
        }
    };
    Lines first_seen, second_seen;
    std::thread first_reader(copy_and_read, std::cref(first), std::ref(first_seen));
    std::thread second_reader(copy_and_read, std::cref(second), std::ref(second_seen));
    start.arrive_and_wait();
    for (int run = 0; run < 50; ++run) counted_result({{std::to_string(run), 9}, {"y", 1}});
    first_reader.join();
    second_reader.join();
    EXPECT_EQ(first_seen, first_lines);
    EXPECT_EQ(second_seen, second_lines);
    EXPECT_EQ(first.out, first_lines);
}

TEST(OutLines, RowsMatchTheFormattedRowOfEveryWidth) {
    const std::uint64_t counts[] = {1, 9, 10, 999'999, 1'000'000, 9'999'999, 10'000'000, 4'294'967'295u,
                                    4'294'967'296ull, UINT64_MAX / 2};
    for (std::uint64_t count : counts) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%7llu  x\xC3\xA9", static_cast<unsigned long long>(count));
        RunResult result = counted_result({{"x\xC3\xA9", count}});
        EXPECT_EQ(result.out[1], expected);
        std::string appended = "[";
        result.out.append_line(1, appended);
        EXPECT_EQ(appended, std::string("[") + expected);
    }
}

// ---- Printing ----------------------------------------------------------------------------

// Runs print_result with standard output and standard error sent to files; returns both.
std::pair<std::string, std::string> printed(const RunResult& result) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    dup2(fileno(out_file), STDOUT_FILENO);
    dup2(fileno(err_file), STDERR_FILENO);
    bool written = print_result(result);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    EXPECT_TRUE(written);
    auto contents = [](std::FILE* file) {
        std::string bytes;
        std::rewind(file);
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
        std::fclose(file);
        return bytes;
    };
    return {contents(out_file), contents(err_file)};
}

std::string joined(const OutLines& lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

TEST(PrintResult, RowsPrintedOnAnyThreadCountAreTheRowsReadOneByOne) {
    TableShape shape{"rows", 2000, 50, 0, 20};
    auto table = random_table(shape, 11);
    table.emplace(std::string(300, 'L'), 7);              // longer than a short text
    table.emplace(std::string((1 << 20) + 5, 'M'), 7);    // longer than a slice's budget
    table.emplace(std::string((1 << 20) - 100, 'N'), 7);  // fits a slice only when it is empty
    RunResult result = counted_result(table);
    result.err = {"summary"};
    const std::string expected = joined(result.out);
    for (const char* threads : thread_counts) {
        for (std::size_t slice_rows : {1u, 3u, 64u, 5000u}) {
            ReportThreads setting(threads, 1, slice_rows);
            auto [out, err] = printed(result);
            EXPECT_TRUE(out == expected) << threads << " threads, slices of " << slice_rows << ": " << out.size()
                                         << " bytes printed, " << expected.size() << " expected";
            EXPECT_EQ(err, "summary\n");
        }
    }
}

TEST(PrintResult, PlainLinesAndAnEmptyReport) {
    RunResult result;
    result.out = {"one", "", "three"};
    result.err = {"e"};
    EXPECT_EQ(printed(result), (std::pair<std::string, std::string>{"one\n\nthree\n", "e\n"}));
    EXPECT_EQ(printed(RunResult{}), (std::pair<std::string, std::string>{"", ""}));
}

}  // namespace
