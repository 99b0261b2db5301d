// Merging sorted runs of report rows from spill files: the same rows as one sort of them all,
// in both orders, for any number of runs and files, and a read fault on the way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "count/report/spill_merge.h"

namespace {

struct Row {
    std::string text;
    std::uint64_t count;
};

std::vector<Row> seeded_rows(unsigned seed, std::size_t n) {
    std::mt19937 random(seed);
    std::vector<Row> rows;
    const char letters[] = "aAbB\x80\xff";
    for (std::size_t i = 0; i < n; ++i) {
        std::string text(random() % 6, 'a');
        for (char& c : text) c = letters[random() % 6];
        text += std::to_string(i);  // distinct, as report rows are
        rows.push_back({text, 1 + random() % 5 + (random() % 50 == 0 ? std::uint64_t{1} << 40 : 0)});
    }
    return rows;
}

bool before(const Row& a, const Row& b, SortOrder order) {
    return row_before(SpillRecord{a.text, a.count, 0}, SpillRecord{b.text, b.count, 0}, order);
}

class SpillMerge : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/linetally-merge-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        spill_fault_knob.reads_before_failure = UINT64_MAX;
        for (SpillFile& file : files_) close_spill_file(file);
        std::filesystem::remove_all(directory_);
    }

    // The rows dealt into `runs` runs at random, each sorted, spread over `file_count` files.
    std::vector<PlacedRun> write_sorted_runs(const std::vector<Row>& rows, std::size_t runs, std::size_t file_count,
                                             SortOrder order, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<std::vector<Row>> dealt(runs);
        for (const Row& row : rows) dealt[random() % runs].push_back(row);
        files_.resize(file_count);
        std::vector<SpillWriter> writers(file_count);
        for (std::size_t f = 0; f < file_count; ++f) {
            EXPECT_EQ(open_spill_file(files_[f], directory_), 0);
            start_writing(writers[f], files_[f], 100);
        }
        std::vector<PlacedRun> sorted;
        for (std::size_t r = 0; r < runs; ++r) {
            std::sort(dealt[r].begin(), dealt[r].end(), [&](const Row& a, const Row& b) { return before(a, b, order); });
            std::size_t f = r % file_count;
            RunWriter run;
            begin_run(run, writers[f], false);
            for (const Row& row : dealt[r]) EXPECT_TRUE(write_record(run, SpillRecord{row.text, row.count, 0}));
            sorted.push_back(PlacedRun{&files_[f], end_run(run)});
        }
        for (SpillWriter& writer : writers) EXPECT_TRUE(spill_flush(writer));
        return sorted;
    }

    std::string directory_;
    std::vector<SpillFile> files_;
};

TEST_F(SpillMerge, RowsComeOutAsOneSortOfThemAll) {
    for (SortOrder order : {SortOrder::count, SortOrder::alpha}) {
        for (std::size_t runs : {1u, 2u, 7u, 300u}) {
            SCOPED_TRACE(std::to_string(runs) + " runs, " + (order == SortOrder::count ? "count" : "alpha"));
            std::vector<Row> rows = seeded_rows(static_cast<unsigned>(runs), 5000);
            std::vector<PlacedRun> sorted = write_sorted_runs(rows, runs, runs > 2 ? 3 : 1, order, 9);
            std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return before(a, b, order); });
            RowMerge merge;
            start_row_merge(merge, sorted, order, 64);
            SpillRecord row;
            for (const Row& want : rows) {
                ASSERT_EQ(next_row(merge, row), RunStep::record);
                ASSERT_EQ(row.text, want.text);
                ASSERT_EQ(row.count, want.count);
            }
            EXPECT_EQ(next_row(merge, row), RunStep::end);
            for (SpillFile& file : files_) close_spill_file(file);
            files_.clear();
        }
    }
}

TEST_F(SpillMerge, NoRunsOrEmptyRunsGiveNoRows) {
    RowMerge merge;
    start_row_merge(merge, {}, SortOrder::count, 64);
    SpillRecord row;
    EXPECT_EQ(next_row(merge, row), RunStep::end);
    std::vector<PlacedRun> empty = write_sorted_runs({}, 4, 1, SortOrder::alpha, 1);
    start_row_merge(merge, empty, SortOrder::alpha, 64);
    EXPECT_EQ(next_row(merge, row), RunStep::end);
}

TEST_F(SpillMerge, AReadFaultStopsTheMerge) {
    std::vector<Row> rows = seeded_rows(4, 3000);
    std::vector<PlacedRun> sorted = write_sorted_runs(rows, 5, 1, SortOrder::count, 2);
    spill_fault_knob.reads_before_failure = 8;
    RowMerge merge;
    start_row_merge(merge, sorted, SortOrder::count, 64);
    SpillRecord row;
    std::size_t got = 0;
    RunStep step;
    while ((step = next_row(merge, row)) == RunStep::record) ++got;
    EXPECT_EQ(step, RunStep::fault);
    EXPECT_EQ(merge.error, EIO);
    EXPECT_LT(got, rows.size());
    EXPECT_EQ(next_row(merge, row), RunStep::fault);
}

}  // namespace
