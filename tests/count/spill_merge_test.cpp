// Merging sorted runs of report rows from spill files: the same rows as one sort of them all,
// in both orders, for any number of runs and files, and a read fault on the way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "count/report/partition_rows.h"
#include "count/report/rows.h"
#include "count/report/spill_merge.h"
#include "count/report/spilled_rows.h"

namespace {

// Owns its text, so the expected rows stay valid however often the records read back are
// overwritten.
struct Row {
    std::string text;
    std::uint64_t count;
};

// Draws everything from the seeded generator, so a failing case can be run again with the same
// rows.
std::vector<Row> seeded_rows(unsigned seed, std::size_t n) {
    std::mt19937 random(seed);
    std::vector<Row> rows;
    // Mixes letter case with bytes above 0x7f, where signed and unsigned comparison differ. The
    // array also holds a terminating zero, which `% 6` keeps out of the text.
    const char letters[] = "aAbB\x80\xff";
    for (std::size_t i = 0; i < n; ++i) {
        std::string text(random() % 6, 'a');
        for (char& c : text) c = letters[random() % 6];
        // None of the letters is a digit, so the trailing digits are exactly `i` and two rows
        // cannot collide. A prefix of length 0 leaves the number alone.
        text += std::to_string(i);  // distinct, as report rows are
        // Counts from 1 to 5 over thousands of rows give many ties, so text has to decide the
        // order. About one row in 50 gets 2^40 on top, which a 32-bit count would lose.
        rows.push_back({text, 1 + random() % 5 + (random() % 50 == 0 ? std::uint64_t{1} << 40 : 0)});
    }
    return rows;
}

// Takes the rule from `row_before` instead of restating it: the tests check that merging agrees
// with one sort under that rule, not what the rule is.
bool before(const Row& a, const Row& b, SortOrder order) {
    return row_before(SpillRecord{a.text, a.count, 0}, SpillRecord{b.text, b.count, 0}, order);
}

class SpillMerge : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/linetally-merge-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        // The knob is global and would outlive the test. Resetting it here also covers a test that
        // an ASSERT left early.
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
        // Sized once, before any address is taken: each returned `PlacedRun` points into this
        // vector, so resizing or clearing it ends the use of those runs.
        files_.resize(file_count);
        std::vector<SpillWriter> writers(file_count);
        for (std::size_t f = 0; f < file_count; ++f) {
            EXPECT_EQ(open_spill_file(files_[f], directory_), 0);
            start_writing(writers[f], files_[f], 100);
        }
        std::vector<PlacedRun> sorted;
        for (std::size_t r = 0; r < runs; ++r) {
            // A merge can only pick the right next row if each run is already in its order, so
            // callers must start the merge with the same `order`.
            std::sort(dealt[r].begin(), dealt[r].end(), [&](const Row& a, const Row& b) { return before(a, b, order); });
            // Runs go round the files in turn: 7 runs over 3 files put runs 0, 3 and 6 in file 0,
            // 1 and 4 in file 1, 2 and 5 in file 2. `file_count` must not be zero.
            std::size_t f = r % file_count;
            RunWriter run;
            begin_run(run, writers[f], false);
            for (const Row& row : dealt[r]) EXPECT_TRUE(write_record(run, SpillRecord{row.text, row.count, 0}));
            sorted.push_back(PlacedRun{&files_[f], end_run(run)});
        }
        // The writers end with this function, so whatever they still hold has to reach the files
        // before the runs are handed back.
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
            // One or two runs share a single file; 7 and 300 runs are spread over three, so 300
            // runs put 100 in each.
            std::vector<PlacedRun> sorted = write_sorted_runs(rows, runs, runs > 2 ? 3 : 1, order, 9);
            // `std::sort` is not stable, so the row by row comparison below relies on `before`
            // leaving no two of these distinct rows tied.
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
            // The next round opens new files in the same vector. The runs in `sorted` point to
            // nothing after the clear, so the merge must be finished by now.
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
    // With no rows to deal, each of the four runs is begun and ended without a record. The same
    // `RowMerge`, already at its end, is started again on them.
    std::vector<PlacedRun> empty = write_sorted_runs({}, 4, 1, SortOrder::alpha, 1);
    start_row_merge(merge, empty, SortOrder::alpha, 64);
    EXPECT_EQ(next_row(merge, row), RunStep::end);
}

TEST_F(SpillMerge, AReadFaultStopsTheMerge) {
    std::vector<Row> rows = seeded_rows(4, 3000);
    std::vector<PlacedRun> sorted = write_sorted_runs(rows, 5, 1, SortOrder::count, 2);
    // Set after the runs are written and before the merge starts, so that reads made while
    // starting count too.
    spill_fault_knob.reads_before_failure = 8;
    RowMerge merge;
    start_row_merge(merge, sorted, SortOrder::count, 64);
    SpillRecord row;
    std::size_t got = 0;
    RunStep step;
    while ((step = next_row(merge, row)) == RunStep::record) ++got;
    // An `end` here would pass off a shortened report as a complete one.
    EXPECT_EQ(step, RunStep::fault);
    EXPECT_EQ(merge.error, EIO);
    EXPECT_LT(got, rows.size());
    // The fault has to stick: asking again must not resume with later rows or report a normal end.
    EXPECT_EQ(next_row(merge, row), RunStep::fault);
}

}  // namespace

// ---- Printing in parts -------------------------------------------------------------------

// Partitions of distinct rows made into sorted runs with their marks, as a count past its
// budget leaves them; printed through write_spilled_rows at 1, 3 and 8 threads, cut anywhere.
TEST_F(SpillMerge, RowsPrintedInPartsOnSeveralThreadsAreTheRowsInOrder) {
    std::vector<Row> rows = seeded_rows(11, 400000);
    // Every third row gets the same first 19 bytes, so its start cannot settle the order. The
    // number stays at the end, so the rows are still distinct.
    for (std::size_t i = 0; i < rows.size(); i += 3) rows[i].text = "a shared beginning " + rows[i].text;  // past 8 bytes
    for (SortOrder order : {SortOrder::count, SortOrder::alpha}) {
        SCOPED_TRACE(order == SortOrder::count ? "count order" : "alpha order");
        auto spilled = std::make_shared<SpilledRows>();
        spilled->order = order;
        spilled->buffer_bytes = 8192;
        SpillFile in;
        ASSERT_EQ(open_spill_file(in, directory_), 0);
        // Held by pointer so that the file's address, kept in each `PlacedRun`, does not change if
        // the vector grows.
        spilled->files.push_back(std::make_unique<SpillFile>());
        ASSERT_EQ(open_spill_file(*spilled->files[0], directory_), 0);
        SpillWriter in_writer, out_writer;
        start_writing(in_writer, in);
        start_writing(out_writer, *spilled->files[0]);
        std::vector<std::vector<PlacedRun>> partitions(37);
        for (std::size_t p = 0; p < partitions.size(); ++p) {
            RunWriter run;
            begin_run(run, in_writer, false);
            // Partition p takes rows p, p + 37, p + 74 and so on, each row in one partition. They
            // are written unsorted; sorting them is left to `report_partition`.
            for (std::size_t i = p; i < rows.size(); i += partitions.size())
                ASSERT_TRUE(write_record(run, SpillRecord{rows[i].text, rows[i].count, 0}));
            partitions[p].push_back(PlacedRun{&in, end_run(run)});
        }
        ASSERT_TRUE(spill_flush(in_writer));
        PartitionWork work{order, false, 1, UINT64_MAX, std::uint64_t{64} << 20, directory_};
        std::atomic<std::uint64_t> read_back{0};
        for (const auto& runs : partitions) {
            std::vector<SortedRun> sorted;
            PartitionOutcome outcome;
            ASSERT_TRUE(report_partition(runs, work, out_writer, sorted, outcome, read_back));
            for (SortedRun& run : sorted) {
                // `runs` and `marks` are parallel: entry k of both describes the same run, so they
                // must be pushed together.
                spilled->runs.push_back(PlacedRun{spilled->files[0].get(), run.run});
                spilled->marks.push_back(std::move(run.marks));
            }
        }
        ASSERT_TRUE(spill_flush(out_writer));
        std::vector<Row> want = rows;
        std::sort(want.begin(), want.end(), [&](const Row& a, const Row& b) { return before(a, b, order); });
        std::string all;
        for (const Row& row : want) all += format_row(row.count, row.text.data(), row.text.size()) + "\n";
        for (std::size_t threads : {1u, 3u, 8u}) {
            for (std::uint64_t shown : {std::uint64_t{400000}, std::uint64_t{300001}, std::uint64_t{UINT32_MAX}}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, " << shown << " rows");
                // The same `SpilledRows` is printed nine times per order, so printing must not use
                // it up.
                spilled->threads = threads;
                std::string printed;
                ASSERT_TRUE(write_spilled_rows(*spilled, shown, RowStyle{}, [&](const char* bytes, std::size_t size) {
                    printed.append(bytes, size);
                }));
                std::size_t cut = all.size();
                if (shown < want.size()) {
                    cut = 0;
                    // Each step moves just past the next newline, so after 300001 steps `cut` is
                    // the length of the first 300001 rows.
                    for (std::uint64_t i = 0; i < shown; ++i) cut = all.find('\n', cut) + 1;
                }
                // Compared as a bool so that a mismatch reports two sizes and not megabytes of
                // text.
                EXPECT_TRUE(printed == all.substr(0, cut)) << printed.size() << " bytes, not " << cut;
            }
        }
        spill_fault_knob.reads_before_failure = 40;
        spilled->threads = 8;
        std::string printed;
        EXPECT_FALSE(write_spilled_rows(*spilled, UINT64_MAX, RowStyle{}, [&](const char* b, std::size_t n) { printed.append(b, n); }));
        // The next order reads its partitions back through the same knob, before `TearDown` could
        // reset it.
        spill_fault_knob.reads_before_failure = UINT64_MAX;
        EXPECT_EQ(spilled->fault.error, EIO);
        EXPECT_EQ(spilled->fault.directory, directory_);
    }
}
