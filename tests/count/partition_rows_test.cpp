// One written-out partition made into sorted rows: its runs added up, split when the table
// passes its memory, sorted and cut: against a plain model of the same records, in both orders,
// folded and not, with every split depth a small memory forces, and faults on the way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "count/report/partition_rows.h"

namespace {

// One line's text and its count within a run. The members stand in the opposite order to Row's,
// which matters for the braced initialisers of both.
struct Record {
    std::string text;
    std::uint64_t count;
};

// Folds only ASCII A to Z, so "KEY7" gives "key7" and other bytes stay. The generator and the
// model share it, so they agree on which spellings are one key.
std::string folded(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Records as a count would write them: several runs, each key at most once in a run, spellings
// that differ only in case.
std::vector<std::vector<Record>> seeded_runs(unsigned seed, std::size_t runs, std::size_t keys, bool fold) {
    std::mt19937 random(seed);
    std::vector<std::vector<Record>> written(runs);
    for (auto& run : written) {
        std::map<std::string, bool> in_run;
        for (std::size_t i = 0; i < keys / 2; ++i) {
            std::string text = "key" + std::to_string(random() % keys);
            if (random() % 3 == 0) text += std::string(random() % 40, 'x');
            for (char& c : text) {
                if (random() % 4 == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            if (random() % 50 == 0) text.clear();
            std::string key = fold ? folded(text) : text;
            // A key drawn again in the same run is dropped, not added up, so 4000 keys give 2000
            // draws and at most 2000 records. With folding, "Key7" after "kEY7" is a repeat;
            // without it both are kept.
            if (in_run[key]) continue;
            in_run[key] = true;
            run.push_back({text, 1 + random() % 3 + (random() % 100 == 0 ? 1000 : 0)});
        }
    }
    return written;
}

struct Row {
    std::uint64_t count;
    std::string text;
};

// What the partition's rows must be: keys added up in run order, the first spelling kept.
std::vector<Row> model_rows(const std::vector<std::vector<Record>>& runs, const PartitionWork& work,
                            std::uint64_t& distinct, std::uint64_t& passing) {
    std::map<std::string, Row> groups;
    for (const auto& run : runs) {
        for (const Record& record : run) {
            // A group starts at count 0 with the spelling of the record that created it; later
            // records add to the count and leave the text alone. Runs are walked in order, so the
            // earliest spelling wins.
            auto [at, fresh] = groups.try_emplace(work.fold ? folded(record.text) : record.text, Row{0, record.text});
            at->second.count += record.count;
        }
    }
    std::vector<Row> rows;
    for (const auto& [key, row] : groups) {
        if (row.count >= work.least) rows.push_back(row);
    }
    // Both figures are taken before the cut to the wanted rows: distinct ignores the least count,
    // passing applies it. A cut to 10 rows therefore still expects the full figures.
    distinct = groups.size();
    passing = rows.size();
    // Different keys never keep equal texts, so the order is total and the unstable std::sort has
    // only one possible result. Under folding the kept spelling is compared, not the folded key:
    // "Key2" comes before "key1".
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if (work.order == SortOrder::count && a.count != b.count) return a.count > b.count;
        return a.text < b.text;
    });
    if (rows.size() > work.wanted) rows.resize(work.wanted);
    return rows;
}

// Gives each test its own directory with two spill files: in_ takes the runs as written, out_file_
// the sorted rows made from them.
class PartitionRows : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/linetally-partition-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        ASSERT_EQ(open_spill_file(in_, directory_), 0);
        ASSERT_EQ(open_spill_file(out_file_, directory_), 0);
    }
    void TearDown() override {
        // The knob outlives a single test, so it is reset here even when a failed assertion ended
        // the test with a fault still set.
        spill_fault_knob.writes_before_failure = UINT64_MAX;
        spill_fault_knob.reads_before_failure = UINT64_MAX;
        close_spill_file(in_);
        close_spill_file(out_file_);
        std::filesystem::remove_all(directory_);
    }

    // The placed runs point at the fixture's in_, so they are usable only while the test runs. The
    // writer is local, hence the flush before returning.
    std::vector<PlacedRun> write_runs(const std::vector<std::vector<Record>>& runs) {
        SpillWriter writer;
        start_writing(writer, in_, 4096);
        std::vector<PlacedRun> placed;
        for (const auto& records : runs) {
            RunWriter run;
            begin_run(run, writer, false);
            for (const Record& r : records) EXPECT_TRUE(write_record(run, SpillRecord{r.text, r.count, 0}));
            placed.push_back(PlacedRun{&in_, end_run(run)});
        }
        EXPECT_TRUE(spill_flush(writer));
        return placed;
    }

    // The partition's rows as the final merge reads them.
    std::vector<Row> partition_rows(const std::vector<PlacedRun>& runs, const PartitionWork& work,
                                    PartitionOutcome& outcome, bool& done) {
        SpillWriter out;
        start_writing(out, out_file_, 4096);
        std::vector<SortedRun> sorted;
        std::atomic<std::uint64_t> read_back{0};
        // The flush is tried only after the report succeeded. On either failure the rows come back
        // empty, so callers look at done first.
        done = report_partition(runs, work, out, sorted, outcome, read_back) && spill_flush(out);
        std::vector<Row> rows;
        if (!done) return rows;
        std::vector<PlacedRun> placed;
        for (const SortedRun& run : sorted) {
            placed.push_back(PlacedRun{&out_file_, run.run});
            // One mark for each started block of mark_every records, rounded up: no records need 0
            // marks, mark_every records 1, and one record more 2.
            EXPECT_EQ(run.marks.size(), (run.run.records + mark_every - 1) / mark_every);
        }
        RowMerge merge;
        start_row_merge(merge, placed, work.order, 512);
        SpillRecord row;
        // The row is fetched before the size is tested, so a wanted of 0 may read one row but
        // keeps none. The text is copied because the next step fills the same record again.
        while (next_row(merge, row) == RunStep::record && rows.size() < work.wanted)
            rows.push_back(Row{row.count, std::string(row.text)});
        return rows;
    }

    std::string directory_;
    SpillFile in_, out_file_;
};

TEST_F(PartitionRows, RowsAreThoseOfThePlainModelAtEveryMemory) {
    for (bool fold : {false, true}) {
        std::vector<std::vector<Record>> runs = seeded_runs(fold ? 2 : 1, 5, 4000, fold);
        std::vector<PlacedRun> placed = write_runs(runs);
        for (SortOrder order : {SortOrder::count, SortOrder::alpha}) {
            // 1 GiB holds the whole partition at once; 200 KiB and 16 KiB are too small for it and
            // force splits.
            for (std::uint64_t memory : {std::uint64_t{1} << 30, std::uint64_t{200} << 10, std::uint64_t{16} << 10}) {
                // In turn: every row, a least count of 3, a cut to 10 rows, no rows but still the
                // figures, and a least count nothing reaches. A key occurs at most once in each of
                // 5 runs with at most 1003, so 5015 is the highest possible sum.
                for (auto [least, wanted] : {std::pair<std::uint32_t, std::uint64_t>{1, UINT64_MAX}, {3, UINT64_MAX},
                                             {1, 10}, {2, 0}, {0xFFFFFFFFu, UINT64_MAX}}) {
                    SCOPED_TRACE(testing::Message() << "fold " << fold << ", alpha " << (order == SortOrder::alpha)
                                                    << ", memory " << memory << ", least " << least << ", wanted "
                                                    << wanted);
                    PartitionWork work{order, fold, least, wanted, memory, directory_};
                    std::uint64_t distinct = 0, passing = 0;
                    std::vector<Row> want = model_rows(runs, work, distinct, passing);
                    PartitionOutcome outcome;
                    bool done = false;
                    std::vector<Row> got = partition_rows(placed, work, outcome, done);
                    ASSERT_TRUE(done) << spill_fault_message(outcome.fault);
                    EXPECT_EQ(outcome.distinct, distinct);
                    EXPECT_EQ(outcome.passing, passing);
                    // Splitting has to depend on the memory alone, whatever the order, least count
                    // or cut.
                    EXPECT_EQ(outcome.splits > 0, memory < (std::uint64_t{1} << 30));
                    ASSERT_EQ(got.size(), want.size());
                    for (std::size_t i = 0; i < got.size(); ++i) {
                        ASSERT_EQ(got[i].text, want[i].text) << "row " << i;
                        ASSERT_EQ(got[i].count, want[i].count) << "row " << i;
                    }
                }
            }
        }
    }
}

// Two runs hold the same 1 MiB line with counts 2 and 3 while the memory is 1 byte. A single key
// cannot be divided, so the test expects no split and one row with count 5.
TEST_F(PartitionRows, ALineLargerThanTheMemoryStaysWhole) {
    std::vector<std::vector<Record>> runs{{{std::string(1 << 20, 'L'), 2}}, {{std::string(1 << 20, 'L'), 3}}};
    PartitionWork work{SortOrder::count, false, 1, UINT64_MAX, 1, directory_};
    PartitionOutcome outcome;
    bool done = false;
    std::vector<Row> got = partition_rows(write_runs(runs), work, outcome, done);
    ASSERT_TRUE(done);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].count, 5u);
    EXPECT_EQ(got[0].text.size(), 1u << 20);
    EXPECT_EQ(outcome.splits, 0u);
}

TEST_F(PartitionRows, ReadAndWriteFaultsNameTheDirectory) {
    // The runs are written before a fault is set, so the faults strike the partition's own reads
    // and writes, not the preparation.
    std::vector<PlacedRun> placed = write_runs(seeded_runs(3, 3, 3000, false));
    for (bool reading : {true, false}) {
        for (std::uint64_t memory : {std::uint64_t{1} << 30, std::uint64_t{16} << 10}) {
            if (reading) spill_fault_knob.reads_before_failure = 2;
            else spill_fault_knob.writes_before_failure = 3;
            PartitionWork work{SortOrder::count, false, 1, UINT64_MAX, memory, directory_};
            PartitionOutcome outcome;
            // Starts as true so that the false expected below can only come from the call.
            bool done = true;
            partition_rows(placed, work, outcome, done);
            // Both limits are lifted before the checks and the continue, so the next round starts
            // without a leftover fault.
            spill_fault_knob.reads_before_failure = UINT64_MAX;
            spill_fault_knob.writes_before_failure = UINT64_MAX;
            if (!reading && memory > (std::uint64_t{16} << 10)) continue;  // nothing but the sorted rows is written: see below
            EXPECT_FALSE(done) << reading << " " << memory;
            EXPECT_EQ(outcome.fault.reading, reading);
            EXPECT_EQ(outcome.fault.error, reading ? EIO : ENOSPC);
            EXPECT_EQ(outcome.fault.directory, directory_);
        }
    }
}

}  // namespace
