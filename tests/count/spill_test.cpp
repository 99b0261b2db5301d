// Temporary spill files and the runs of partition records in them: written and read back through
// real files, at buffer sizes that put every seam inside a record, and their faults.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "count/engine/spill_file.h"
#include "count/engine/spill_run.h"

namespace {

namespace fs = std::filesystem;

// Cuts seeded records into runs, writes them through one SpillWriter into a SpillFile, and reads
// each run back with a RunReader started from the SpillRun that ending the run returned. The
// writer has to be flushed before anything is read, since the readers go to the file and not to
// its buffer. The fixture gives each test its own directory and afterwards resets the global fault
// knob and takes down any mount. The fault tests check that an error stays with the writer or
// reader that met it, so later calls on it fail as well.
struct Expected {
    std::string text;
    std::uint64_t count;
    std::uint64_t first;
};

// Returns n + 2 records: n drawn from the seed, then two fixed extremes. The same seed gives the
// same records, so a failing index can be reproduced.
std::vector<Expected> seeded_records(unsigned seed, std::size_t n) {
    std::mt19937_64 random(seed);
    std::vector<Expected> records;
    // The counts sit on both sides of 2^7 and 2^14, then go past 32 bits and up to the largest
    // 64-bit value, so short and full-width numbers both get written.
    const std::uint64_t counts[] = {1, 127, 128, 16383, 16384, std::uint64_t{1} << 32, UINT64_MAX};
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t length = random() % 4 == 0 ? random() % 300 : random() % 20;
        std::string text(length, '\0');
        for (char& c : text) c = static_cast<char>(random());  // any byte, NUL and LF too
        records.push_back({text, counts[random() % std::size(counts)], random() % 3 ? random() >> (random() % 64) : 0});
    }
    // The shortest possible text is paired with the largest possible position.
    records.push_back({"", 1, UINT64_MAX});
    records.push_back({std::string(3 << 20, 'x'), 2, 5});  // larger than every buffer
    return records;
}

std::size_t entries_in(const std::string& directory) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++n;
    return n;
}

class SpillDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/linetally-spill-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        // The knob is global: a limit left by one test, even one that stopped at a failed
        // assertion, would otherwise fail the next test's reads or writes.
        spill_fault_knob.writes_before_failure = UINT64_MAX;
        spill_fault_knob.reads_before_failure = UINT64_MAX;
        // The unmount comes before remove_all because a directory that is still a mount point
        // cannot be removed.
        if (mounted_) umount(directory_.c_str());
        fs::remove_all(directory_);
    }

    // A small tmpfs over the directory, when this process may mount one.
    bool mount_small_tmpfs(const char* options) {
        // The result is kept so that TearDown unmounts only what was mounted here. On failure
        // errno still holds the reason, which the callers print when they skip.
        mounted_ = mount("tmpfs", directory_.c_str(), "tmpfs", 0, options) == 0;
        return mounted_;
    }

    std::string directory_;
    bool mounted_ = false;
};

// Splits the records into at most `runs` consecutive runs and appends their descriptions to
// `written`. A failed ASSERT here returns from this helper only; the calling test goes on.
void write_runs(SpillFile& file, const std::vector<Expected>& records, std::size_t runs, bool positions,
                std::size_t buffer_bytes, std::vector<SpillRun>& written) {
    SpillWriter out;
    start_writing(out, file, buffer_bytes);
    // The + 1 keeps the step above zero and the number of runs within `runs`. With 3002 records
    // and 5 runs it is 601: four runs of 601 and a last one of 598. Tests that read several runs
    // repeat this formula to find a run's first record, so the two must change together.
    std::size_t per_run = records.size() / runs + 1;
    for (std::size_t begin = 0; begin < records.size(); begin += per_run) {
        RunWriter run;
        begin_run(run, out, positions);
        for (std::size_t i = begin; i < std::min(records.size(), begin + per_run); ++i) {
            ASSERT_TRUE(write_record(run, SpillRecord{records[i].text, records[i].count, records[i].first}));
        }
        written.push_back(end_run(run));
    }
    // Ending a run may leave its last bytes in the writer's buffer; without this flush a reader
    // could find the file too short.
    ASSERT_TRUE(spill_flush(out));
}

TEST_F(SpillDirectory, RecordsComeBackAsWrittenAtEveryBufferSize) {
    const std::vector<Expected> records = seeded_records(24, 3000);
    for (bool positions : {false, true}) {
        for (std::size_t write_buffer : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, spill_buffer_bytes}) {
            SpillFile file;
            ASSERT_EQ(open_spill_file(file, directory_), 0);
            std::vector<SpillRun> runs;
            write_runs(file, records, 5, positions, write_buffer, runs);
            ASSERT_EQ(runs.size(), 5u);
            // The last run ends exactly where the file does, so nothing is written after it and
            // the size is kept up to date.
            EXPECT_EQ(runs.back().offset + runs.back().bytes, file.size);
            for (std::size_t read_buffer : {std::size_t{1}, std::size_t{13}, std::size_t{4096}, spill_buffer_bytes}) {
                // the runs read in reverse order, each to its end
                std::size_t per_run = records.size() / 5 + 1;
                // Testing r before decrementing it visits 4 down to 0 without wrapping the
                // unsigned index.
                for (std::size_t r = runs.size(); r-- > 0;) {
                    RunReader reader;
                    start_run(reader, file, runs[r], read_buffer);
                    SpillRecord got;
                    for (std::size_t i = r * per_run; i < std::min(records.size(), (r + 1) * per_run); ++i) {
                        ASSERT_EQ(read_record(reader, got), RunStep::record) << i;
                        ASSERT_EQ(got.text, records[i].text) << i;
                        ASSERT_EQ(got.count, records[i].count) << i;
                        // A run written without positions gives 0 for every record, whatever
                        // position was passed in.
                        ASSERT_EQ(got.first, positions ? records[i].first : 0) << i;
                    }
                    EXPECT_EQ(read_record(reader, got), RunStep::end);
                    // Asking again after the end has to give the end again, not a fault or a stale
                    // record.
                    EXPECT_EQ(read_record(reader, got), RunStep::end);
                }
            }
            close_spill_file(file);
        }
    }
}

TEST_F(SpillDirectory, ReadersOfOneFileDoNotDisturbEachOtherNorTheWriter) {
    const std::vector<Expected> records = seeded_records(7, 500);
    SpillFile file;
    ASSERT_EQ(open_spill_file(file, directory_), 0);
    std::vector<SpillRun> runs;
    write_runs(file, records, 2, true, 64, runs);
    RunReader first, second;
    // Small buffers make both readers go back to the file many times, in turn with each other and
    // with the writer. A file position shared between them would show up as wrong text.
    start_run(first, file, runs[0], 16);
    start_run(second, file, runs[1], 16);
    SpillWriter more;
    start_writing(more, file, 64);
    std::size_t per_run = records.size() / 2 + 1;
    SpillRecord a, b;
    for (std::size_t i = 0; i < per_run; ++i) {
        ASSERT_EQ(read_record(first, a), RunStep::record);
        EXPECT_EQ(a.text, records[i].text);
        // The first run has 252 records and the second 250, so the second reader stops two rounds
        // early.
        if (i + per_run < records.size()) {
            ASSERT_EQ(read_record(second, b), RunStep::record);
            EXPECT_EQ(b.text, records[i + per_run].text);
        }
        // 252 pieces of 8 bytes are far more than the 64-byte buffer holds, so the file grows
        // while both runs are being read.
        ASSERT_TRUE(spill_write(more, "appended", 8));
    }
    EXPECT_EQ(read_record(first, a), RunStep::end);
    EXPECT_EQ(read_record(second, b), RunStep::end);
    close_spill_file(file);
}

TEST_F(SpillDirectory, FilesHaveNoNameAndOnlyTheOwnerMayReadThem) {
    SpillFile made, fallback;
    ASSERT_EQ(open_spill_file(made, directory_), 0);
    // The fallback is called directly, so it is tested even where the ordinary opening never needs
    // it.
    ASSERT_EQ(open_unlinked_spill_file(fallback, directory_), 0);
    for (const SpillFile* file : {&made, &fallback}) {
        struct stat status {};
        ASSERT_EQ(fstat(file->descriptor, &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        // With no links left, the kernel frees the data once the last descriptor closes, even if
        // the process is killed.
        EXPECT_EQ(status.st_nlink, 0u);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // Close-on-exec keeps the descriptor out of programs that this process starts.
        EXPECT_NE(fcntl(file->descriptor, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(entries_in(directory_), 0u);
    close_spill_file(made);
    close_spill_file(fallback);
}

TEST(SpillPlace, TmpdirOrElseTmp) {
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. After this,
    // `saved` only tells whether the variable was set.
    std::string kept = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(spill_directory(), "/var/tmp");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(spill_directory(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(spill_directory(), "/tmp");
    if (saved) setenv("TMPDIR", kept.c_str(), 1);
}

TEST(SpillFaults, MessagesNameTheDirectoryAndTheReason) {
    EXPECT_EQ(spill_fault_message(SpillFault{ENOSPC, false, "/tmp"}),
              "linetally: cannot write temporary data in /tmp: No space left on device");
    EXPECT_EQ(spill_fault_message(SpillFault{EIO, true, "/var/tmp"}),
              "linetally: cannot read temporary data in /var/tmp: Input/output error");
}

TEST_F(SpillDirectory, AMissingDirectoryIsReportedAtOpening) {
    SpillFile file;
    EXPECT_EQ(open_spill_file(file, directory_ + "/missing"), ENOENT);
    EXPECT_EQ(file.descriptor, -1);
    // The path exists but is a file, so the error differs from that of a missing directory.
    EXPECT_EQ(open_spill_file(file, "/proc/self/status"), ENOTDIR);
}

TEST_F(SpillDirectory, AFullFileSystemFailsTheWriteThatMeetsIt) {
    if (!mount_small_tmpfs("size=64k,mode=0700")) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    SpillFile file;
    ASSERT_EQ(open_spill_file(file, directory_), 0);
    SpillWriter out;
    start_writing(out, file, 4096);
    std::string block(1000, 'z');
    bool wrote = true;
    // 200 blocks of 1000 bytes are about three times the 64 KiB file system. As writes are
    // buffered, the failure appears in the call that empties the buffer, not in the one that
    // brought the excess bytes.
    for (int i = 0; i < 200 && wrote; ++i) wrote = spill_write(out, block.data(), block.size());
    if (wrote) wrote = spill_flush(out);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(out.error, ENOSPC);
    // One byte would fit in a buffer, yet it is refused: after a failure the writer takes nothing
    // more.
    EXPECT_FALSE(spill_write(out, "x", 1));
    EXPECT_FALSE(spill_flush(out));
    close_spill_file(file);
}

TEST_F(SpillDirectory, AReadOnlyFileSystemRefusesTheFile) {
    if (!mount_small_tmpfs("size=64k,mode=0700")) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    // The tmpfs is mounted writable first and then changed in place, so TearDown still has one
    // mount to undo.
    ASSERT_EQ(mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    SpillFile file;
    EXPECT_EQ(open_spill_file(file, directory_), EROFS);
}

TEST_F(SpillDirectory, TheKnobFailsWritesAndReadsAfterSoMany) {
    const std::vector<Expected> records = seeded_records(3, 200);
    SpillFile file;
    ASSERT_EQ(open_spill_file(file, directory_), 0);
    spill_fault_knob.writes_before_failure = 2;
    SpillWriter out;
    start_writing(out, file, 256);
    RunWriter run;
    begin_run(run, out, false);
    bool wrote = true;
    // The && stops calling write_record after the first failure, so `wrote` cannot turn true
    // again.
    for (const Expected& e : records) wrote = wrote && write_record(run, SpillRecord{e.text, e.count, e.first});
    EXPECT_FALSE(wrote);
    EXPECT_EQ(out.error, ENOSPC);
    EXPECT_GT(file.size, 0u);  // the two writes allowed, each of at most a buffer
    EXPECT_LE(file.size, 512u);

    // The limit has to be lifted before the same file gets a complete run for the reading half.
    spill_fault_knob.writes_before_failure = UINT64_MAX;
    std::vector<SpillRun> runs;
    write_runs(file, records, 1, false, 256, runs);
    // One read of at most 64 bytes succeeds. The run holds a 3 MiB text, so the reader must need a
    // second read, which fails.
    spill_fault_knob.reads_before_failure = 1;
    RunReader reader;
    start_run(reader, file, runs[0], 64);
    SpillRecord got;
    RunStep step = RunStep::record;
    std::size_t read = 0;
    while ((step = read_record(reader, got)) == RunStep::record) ++read;
    EXPECT_EQ(step, RunStep::fault);
    EXPECT_EQ(reader.in.error, EIO);
    EXPECT_LT(read, records.size());
    EXPECT_EQ(read_record(reader, got), RunStep::fault);
    close_spill_file(file);
}

TEST_F(SpillDirectory, ARunThatDoesNotHoldWhatItSaysIsAReadFault) {
    const std::vector<Expected> records = seeded_records(5, 50);
    SpillFile file;
    ASSERT_EQ(open_spill_file(file, directory_), 0);
    std::vector<SpillRun> runs;
    write_runs(file, records, 1, true, 4096, runs);
    struct Case {
        const char* what;
        SpillRun run;
    };
    // Each case changes one true description of the only run in the file, so the bytes are good
    // and just the claim about them is wrong.
    SpillRun whole = runs[0];
    SpillRun more_records = whole, fewer_records = whole, cut = whole, past_the_file = whole;
    ++more_records.records;
    // Here bytes are left over after the last promised record; that has to be a fault, not a quiet
    // end.
    --fewer_records.records;
    cut.bytes -= 1;
    // The run reaches the end of the file, so these 100 bytes do not exist. The extra record makes
    // the reader go looking for them.
    past_the_file.bytes += 100;
    ++past_the_file.records;
    for (const Case& c : {Case{"more records", more_records}, Case{"fewer records", fewer_records},
                          Case{"bytes cut", cut}, Case{"past the file", past_the_file}}) {
        RunReader reader;
        start_run(reader, file, c.run, 512);
        SpillRecord got;
        RunStep step;
        // Records before the bad spot may still come back; what matters is that the run finishes
        // with a fault and not with an end.
        while ((step = read_record(reader, got)) == RunStep::record) {
        }
        EXPECT_EQ(step, RunStep::fault) << c.what;
        EXPECT_EQ(reader.in.error, EIO) << c.what;
    }
    close_spill_file(file);
}

}  // namespace
