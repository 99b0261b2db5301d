// Counting past the memory budget gives byte for byte the report of counting in memory on one
// thread: seeded inputs at budgets that write the table out never, once and many times, at 1, 2,
// 3 and 8 threads, through a FILE, a pipe and standard input redirected from a file (also from
// an offset inside it), folded spellings spread across the runs written out, every cut of -n
// and --min-count in both orders; the same for merging reports. Then the faults of temporary
// files, and what is left of them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "count/engine/count_table.h"
#include "count/engine/parallel_reader.h"
#include "count/front/counting.h"
#include "tests/count/parallel_support.h"
#include "tests/count/stdin_support.h"

namespace {

namespace fs = std::filesystem;

// Lines whose counts spread from one to thousands: words of a Zipf-like law spelled in random
// case (so a folded key's first spelling may sit in any run), unique lines, empty lines, CR
// endings, NULs, and a few lines far longer than a small budget.
std::string seeded_input(unsigned seed, std::size_t size) {
    // The same seed gives the same bytes on every call, so a failure can be repeated from the seed
    // in the test.
    std::mt19937 random(seed);
    // Far longer than the 4096-byte chunks set in SetUp, so one such line runs across many chunks.
    const std::string long_line(100000, 'L');
    std::string input;
    // The size is a floor: the last line added may overshoot it, by about 100000 bytes if it is a
    // long one.
    while (input.size() < size) {
        // Out of 100 draws, about 55 are words, 30 unique lines, 5 empty lines, 4 lines with a
        // NUL, 1 a long line and 5 words ending in CR. The NUL lines differ only after the NUL, so
        // code that stopped there would merge three keys into one.
        auto kind = random() % 100;
        // The inner draw picks an upper bound from 1 to 3000 and the outer one a number below it.
        // Small numbers fit under nearly every bound and so come up most: with a bound of 1 only
        // word0 is possible.
        if (kind < 55) input += random_spelling("word" + std::to_string(random() % (1 + random() % 3000)), random);
        else if (kind < 85) input += "unique " + std::to_string(random());
        else if (kind < 90) input += "";
        else if (kind < 94) input += std::string("nul") + '\0' + std::to_string(random() % 3);
        else if (kind < 95) input += random_spelling(long_line.substr(random() % 3), random);
        else input += random_spelling("Cr" + std::to_string(random() % 50), random) + "\r";
        // About one line in five ends in CRLF. After a word that already carries its own CR, this
        // puts two CRs before the LF.
        input += random() % 5 ? "\n" : "\r\n";
    }
    // Odd seeds end the input with a line that has no LF, even seeds with a complete line.
    return seed % 2 ? input + "last line, no LF" : input;
}

// Both the counting and the merging test go through this list, so a set added here must be valid
// for run_merge too. Sets that apply to counting alone belong in the list below.
const std::vector<std::vector<std::string>> option_sets = {
    {},
    {"--ignore-case"},
    {"--ignore-case", "--sort", "alpha"},
    {"--min-count", "3"},
    {"--ignore-case", "-n", "7"},
    {"--sort", "alpha", "-n", "50", "--min-count", "2"},
    {"-n", "0"},
    {"--min-count", "-1"},
    {"--format", "csv", "--percent"},
    {"--format", "jsonl", "--cumulative", "--ignore-case", "-n", "40"},
    {"--format", "tsv", "--sort", "alpha", "--cumulative"},
};

// What of a line is counted changes nothing past the budget either.
const std::vector<std::vector<std::string>> key_option_sets = {
    {"-f", "2", "--ignore-case"},
    {"--match", "word1", "--sort", "alpha"},
};

// The options are captured by value, so the returned function stays valid after the caller's
// vector is gone. They name no FILE, which makes run_app read standard input, as the pipe and
// redirection helpers need.
std::function<void(RunResult&)> counting(const std::vector<std::string>& options) {
    return [options](RunResult& result) { run_app(result, options); };
}

// TMPDIR points at a private directory for each test, so whatever appears there comes from the
// spilling under test. The tuning, the fault knobs and the environment are global to the process:
// a test changes them freely and TearDown puts them back, whichever way the test ended.
class SpillCount : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/linetally-spill-count-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        const char* tmpdir = std::getenv("TMPDIR");
        // The value is copied before setenv, which may invalidate the pointer from getenv. The
        // optional keeps an unset TMPDIR apart from an empty one, so that TearDown can unset it
        // again.
        saved_tmpdir_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
        setenv("TMPDIR", directory_.c_str(), 1);
        // Small chunks and no lower size limit make even these modest inputs go through the
        // parallel reader: 1 MiB is at least 256 chunks.
        parallel_tuning.chunk_bytes = 4096;
        parallel_tuning.least_parallel_bytes = 0;
    }
    void TearDown() override {
        parallel_tuning = ParallelTuning{};
        spill_tuning = SpillTuning{};
        // A limit this high is never reached, which switches the injected faults off.
        spill_fault_knob.writes_before_failure = UINT64_MAX;
        spill_fault_knob.reads_before_failure = UINT64_MAX;
        unsetenv("LINETALLY_THREADS");
        if (saved_tmpdir_) setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        else unsetenv("TMPDIR");
        // The unmount has to come first: a mount point cannot be removed, and the last test leaves
        // its file system read-only.
        if (mounted_) umount(directory_.c_str());
        fs::remove_all(directory_);
    }

    std::string write_file(const std::string& name, const std::string& bytes) {
        // Inputs are placed beside the temporary directory, not in it: DIR/../NAME-input is a
        // sibling of DIR. Inside, they would break the check that the directory stays empty, and
        // the tmpfs mounted over it would hide them. The path leads through the directory, so it
        // resolves only while that exists.
        std::string path = directory_ + "/../" + fs::path(directory_).filename().string() + "-" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        inputs_.push_back(path);
        return path;
    }

    // Descriptors of this process that lead into the temporary directory.
    std::size_t files_open_in_directory() {
        std::size_t open = 0;
        // On Linux the link of an open file still shows its old path after the name is gone, with
        // a suffix added, so nameless temporary files are found by the start of the path.
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            fs::path target = fs::read_symlink(fd.path(), error);
            // The slash matters: input files are siblings whose names also start with the
            // directory's name, and without it an open input would be counted. Links that cannot
            // be read are skipped.
            if (!error && target.string().rfind(directory_ + "/", 0) == 0) ++open;
        }
        return open;
    }

    std::string directory_;
    std::optional<std::string> saved_tmpdir_;
    std::vector<std::string> inputs_;
    // Set only once a mount has succeeded, so TearDown never unmounts something the test did not
    // mount.
    bool mounted_ = false;

public:
    ~SpillCount() override {
        for (const std::string& path : inputs_) std::remove(path.c_str());
    }
};

// For each of the 13 option sets, one run on one thread with a huge budget gives the reference.
// Then 3 spill settings times 4 thread counts are each run from a FILE, a pipe, a redirected file
// and a redirected file at an offset.
TEST_F(SpillCount, EveryBudgetThreadCountAndWayInGivesTheReportOfOneThreadInMemory) {
    const std::string input = seeded_input(24, 1 << 20);
    const std::string path = write_file("input", input);
    const auto offset = static_cast<off_t>(input.size() / 3 + 5);
    // The same bytes as standard input sees when it starts at the offset, as a file of their own.
    // Counting this file gives the expected report for the offset runs, including the piece of a
    // line the offset may cut.
    const std::string tail = write_file("tail", input.substr(static_cast<std::size_t>(offset)));

    std::vector<std::vector<std::string>> all_options = option_sets;
    all_options.insert(all_options.end(), key_option_sets.begin(), key_option_sets.end());
    for (const std::vector<std::string>& options : all_options) {
        SCOPED_TRACE(testing::PrintToString(options));
        spill_tuning.budget = std::uint64_t{1} << 40;
        set_threads(1);
        RunResult whole, from_offset;
        counting(options)(whole);
        ASSERT_EQ(whole.status, 0);
        ASSERT_FALSE(table_written_out());
        std::vector<std::string> tail_options = options;
        tail_options.push_back(tail);
        run_app(from_offset, tail_options);
        std::vector<std::string> file_options = options;
        file_options.push_back(path);
        // The file's own count becomes the reference, so nothing of the earlier run into this
        // result may remain.
        whole = RunResult{};
        run_app(whole, file_options);

        // Never written out, written out once (at the first chance), and at every chance.
        for (std::uint64_t spills : {0u, 1u, 1000000u}) {
            for (std::size_t threads : {1u, 2u, 3u, 8u}) {
                SCOPED_TRACE(testing::Message() << spills << " spills, " << threads << " threads");
                // A budget of one byte is exceeded by any table, so the cap on spills alone
                // decides how often it is written out. For zero spills, 64 MiB is ample for 1 MiB
                // of input.
                spill_tuning.budget = spills ? 1 : std::uint64_t{64} << 20;
                spill_tuning.most_spills = spills;
                set_threads(threads);
                RunResult got;
                run_app(got, file_options);
                // These calls take no argument and tell of the latest run, so they have to come
                // before the pipe and redirection runs below replace its state.
                EXPECT_EQ(table_written_out(), spills > 0);
                // With a cap of 0 or 1 the number of spills is exact. With the cap out of reach,
                // the test asks only that there were more than three, so that several runs have to
                // be merged.
                if (spills <= 1) {
                    EXPECT_EQ(table_spills(), spills);
                } else {
                    EXPECT_GT(table_spills(), 3u);
                }
                expect_same(got, whole);
                expect_same(run_on_pipe(input, static_cast<unsigned>(threads), counting(options)), whole);
                expect_same(run_on_file_at(path, 0, counting(options)), whole);
                expect_same(run_on_file_at(path, offset, counting(options)), from_offset);
            }
        }
    }
}

TEST_F(SpillCount, MergingPastTheBudgetGivesTheReportOfOneThreadInMemory) {
    const std::string first = write_file("first", seeded_input(5, 300 << 10));
    const std::string second = write_file("second", seeded_input(6, 300 << 10));
    set_threads(1);
    RunResult plain, folded;
    run_app(plain, {first});
    run_app(folded, {"--ignore-case", second});
    std::string reports;
    // The plain report goes in twice, so each of its texts recurs and its counts must be added: a
    // row of 3 contributes 6. The folded report comes between the two, so equal texts lie far
    // apart.
    for (const RunResult* r : {&plain, &folded, &plain}) {
        for (std::string_view line : r->out) reports.append(line).append("\n");
    }
    const std::string merged_input = write_file("reports", reports);
    for (const std::vector<std::string>& options : option_sets) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> arguments{"--logic", "merge"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // run_merge is called directly and takes only what follows "--logic merge", so those first
        // two arguments are dropped.
        std::vector<std::string> merge_options(arguments.begin() + 2, arguments.end());
        merge_options.push_back(merged_input);
        // Set again for each option set, because the thread loop below leaves the budget at one
        // byte and the reference has to be counted in memory.
        spill_tuning.budget = std::uint64_t{1} << 40;
        set_threads(1);
        RunResult want;
        run_merge(want, merge_options);
        ASSERT_EQ(want.status, 0) << testing::PrintToString(want.err);
        for (std::size_t threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            set_threads(threads);
            spill_tuning.budget = 1;
            RunResult got;
            run_merge(got, merge_options);
            EXPECT_TRUE(table_written_out());
            expect_same(got, want);
            // Dropping the last argument, the file path, makes the merge read standard input.
            std::vector<std::string> from_stdin(merge_options.begin(), merge_options.end() - 1);
            expect_same(run_on_pipe(reports, 3, [&](RunResult& r) { run_merge(r, from_stdin); }), want);
        }
    }
}

TEST_F(SpillCount, NoTemporaryFileIsLeftNorOpenOnceTheResultGoes) {
    const std::string path = write_file("input", seeded_input(7, 1 << 20));
    spill_tuning.budget = 1;
    for (std::size_t threads : {1u, 8u}) {
        set_threads(threads);
        {
            RunResult result;
            run_app(result, {"--ignore-case", path});
            ASSERT_EQ(result.status, 0);
            EXPECT_TRUE(table_written_out());
            EXPECT_EQ(fs::directory_iterator(directory_), fs::directory_iterator());  // no name, ever
            EXPECT_GT(files_open_in_directory(), 0u);  // the result's rows are read from there
            // The copy has to give the same rows while the original still exists, both reading
            // from the temporary files.
            RunResult copy = result;
            EXPECT_TRUE(copy.out == result.out);
        }
        EXPECT_EQ(files_open_in_directory(), 0u);
    }
}

// ---- Faults ------------------------------------------------------------------------------

struct FaultCase {
    const char* what;
    // How many writes succeed before one fails: 0 fails the first, 5 lets five through. UINT64_MAX
    // leaves writing alone, so each case injects one kind of fault.
    std::uint64_t writes_before_failure;
    std::uint64_t reads_before_failure;
    // The verb of the expected message. It also selects the error: "write" goes with ENOSPC and
    // "read" with EIO.
    const char* message;
};

TEST_F(SpillCount, AFailedWriteOrReadBackGivesItsMessageStatusOneAndNoRows) {
    const std::string path = write_file("input", seeded_input(8, 1 << 20));
    // The middle of the expected message, between the verb and the system's reason, as in
    // "linetally: cannot write temporary data in DIR: No space left on device".
    const std::string in = " temporary data in " + directory_ + ": ";
    const FaultCase cases[] = {
        {"first write", 0, UINT64_MAX, "write"},
        {"a later write", 5, UINT64_MAX, "write"},
        {"first read back", UINT64_MAX, 0, "read"},
        {"a later read back", UINT64_MAX, 3, "read"},
    };
    for (const FaultCase& c : cases) {
        for (std::size_t threads : {1u, 3u}) {
            for (bool merge : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads, merge " << merge);
                set_threads(threads);
                spill_tuning.budget = 1;
                spill_fault_knob.writes_before_failure = c.writes_before_failure;
                spill_fault_knob.reads_before_failure = c.reads_before_failure;
                RunResult result;
                if (merge) run_merge(result, {path});
                else run_app(result, {"--ignore-case", path});
                spill_fault_knob.writes_before_failure = UINT64_MAX;
                spill_fault_knob.reads_before_failure = UINT64_MAX;
                if (merge && result.err.size() == 1 && result.err[0].find("not a count row") != std::string::npos) {
                    continue;  // the input is no report: refused before anything is written
                }
                EXPECT_EQ(result.status, 1);
                // A failure during the count must not leave a partial report: the single error
                // line stands alone, without rows and without a summary.
                EXPECT_TRUE(result.out.empty());
                ASSERT_EQ(result.err.size(), 1u);
                std::string reason = std::strerror(std::string(c.message) == "write" ? ENOSPC : EIO);
                EXPECT_EQ(result.err[0], "linetally: cannot " + std::string(c.message) + in + reason);
            }
        }
    }
}

// Rows read back while they are printed: a failed read ends the printing with its message in
// place of the summary, and print_result says it failed.
TEST_F(SpillCount, AReadFaultWhilePrintingIsReportedInsteadOfTheSummary) {
    const std::string path = write_file("input", seeded_input(10, 1 << 20));
    spill_tuning.budget = 1;
    set_threads(3);
    RunResult result;
    run_app(result, {path});
    ASSERT_EQ(result.status, 0);
    // If the rows were held in memory, printing would read nothing back and the fault below could
    // not occur.
    ASSERT_TRUE(result.out.spilled);
    // Set only after run_app, so that the reads made by the count itself succeed and the failure
    // falls in print_result.
    spill_fault_knob.reads_before_failure = 3;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool printed = print_result(result);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(printed);
    EXPECT_EQ(err, "linetally: cannot read temporary data in " + directory_ + ": Input/output error\n");
    // Rows printed before the failed read may already be out, so the output need not be empty,
    // only shorter than this bound.
    EXPECT_LT(out.size(), 1u << 20);
}

TEST_F(SpillCount, AFullOrReadOnlyOrMissingTemporaryDirectoryIsNamed) {
    // 2 MiB of input against a 256 KiB file system further down, so the temporary data cannot fit.
    const std::string path = write_file("input", seeded_input(9, 2 << 20));
    spill_tuning.budget = 1;
    set_threads(3);
    RunResult missing;
    setenv("TMPDIR", (directory_ + "/missing").c_str(), 1);
    run_app(missing, {path});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.empty());
    EXPECT_EQ(missing.err, std::vector<std::string>{"linetally: cannot write temporary data in " + directory_ +
                                                    "/missing: No such file or directory"});
    // Back to the existing directory, which is about to become the mount point.
    setenv("TMPDIR", directory_.c_str(), 1);

    // Mounting needs privileges that an ordinary user lacks. Without them the rest is skipped, but
    // the missing directory has already been checked by then.
    mounted_ = mount("tmpfs", directory_.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
    if (!mounted_) GTEST_SKIP() << "no tmpfs can be mounted here (the fault knob stands in above)";
    RunResult full;
    run_app(full, {path});
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(full.out.empty());
    EXPECT_EQ(full.err, std::vector<std::string>{"linetally: cannot write temporary data in " + directory_ +
                                                 ": No space left on device"});
    // The remount changes the same file system in place. From here on creating a file fails,
    // whereas in the run before it was the space that gave out.
    ASSERT_EQ(mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k"), 0);
    RunResult read_only;
    run_app(read_only, {path});
    EXPECT_EQ(read_only.status, 1);
    EXPECT_TRUE(read_only.out.empty());
    EXPECT_EQ(read_only.err, std::vector<std::string>{"linetally: cannot write temporary data in " + directory_ +
                                                      ": Read-only file system"});
}

}  // namespace
