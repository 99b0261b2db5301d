// Counting on several threads gives byte for byte the report of counting on one: random inputs
// aimed at the chunk seams, at 1, 2, 3 and 8 threads, through a FILE, a pipe and standard input
// redirected from a file (also from an offset inside it), with chunks forced small.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "count/front/console.h"
#include "count/engine/count_table.h"
#include "count/report/report.h"
#include "count/engine/parallel_reader.h"
#include "tests/count/parallel_support.h"
#include "tests/support/pipe_feed.h"

namespace {

const std::vector<std::string> folding = {"--ignore-case"};

// ---- Inputs ------------------------------------------------------------------------------

// About `size` bytes of lines that put every kind of line next to a chunk seam sooner or later:
// repeated words spelled in random case, empty lines, CR runs inside and at the end, NULs,
// lines of CRs only, a few long lines (longer than a chunk) that come back, and unique lines.
std::string random_input(unsigned seed, std::size_t size, std::size_t chunk) {
    std::mt19937 random(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) words.push_back("word" + std::to_string(i * 7919 % 1000));
    std::vector<std::string> long_lines;
    for (int i = 0; i < 4; ++i) long_lines.push_back(std::string(chunk + random() % (3 * chunk), static_cast<char>('k' + i)));
    const char* endings[] = {"\n", "\n", "\n", "\r\n", "\r\r\n", "\r\n\n"};
    std::string input;
    while (input.size() < size) {
        auto kind = static_cast<unsigned>(random() % 100);
        std::string line;
        if (kind < 50) line = random_spelling(words[random() % words.size()], random);
        else if (kind < 58) line = "";
        else if (kind < 66) line = random_spelling(words[random() % 20], random) + std::string(1 + random() % 4, '\r') + "x";
        else if (kind < 72) line = words[random() % 20] + std::string(1, '\0') + std::to_string(random() % 5);
        else if (kind < 76) line = std::string(1 + random() % 5, '\r');
        else if (kind < 78) line = random_spelling(long_lines[random() % long_lines.size()], random);
        else line = "u" + std::to_string(random() % 50000);
        input += line;
        input += endings[random() % 6];
    }
    switch (seed % 3) {
        case 0: break;                            // ends with its LF
        case 1: input += "no final LF"; break;    // a last line without LF
        default: input += "\r\r"; break;          // the last line is CRs only
    }
    return input;
}

// ---- Running the console front end on a FILE, a pipe or redirected standard input ---------

std::string write_temp(const std::string& bytes) {
    char name[] = "/tmp/linetally-parallel-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return name;
}

RunResult run_on_file(const std::string& path, std::vector<std::string> args) {
    args.push_back(path);
    RunResult result;
    run_app(result, args);
    return result;
}

// Puts `descriptor` in place of standard input for one run.
RunResult run_on_stdin(int descriptor, const std::vector<std::string>& args, bool with_hook) {
    int saved = dup(0);
    dup2(descriptor, 0);
    close(descriptor);
    clearerr(stdin);
    RunResult result;
    if (with_hook) run_app(result, args, [](const CountProgress&) {});
    else run_app(result, args);
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    return result;
}

RunResult run_on_pipe(const std::string& bytes, const std::vector<std::string>& args, bool with_hook, unsigned seed) {
    PipeFeed feed(bytes, seed);
    EXPECT_GE(feed.read_end, 0);
    return run_on_stdin(feed.read_end, args, with_hook);
}

RunResult run_on_redirected_file(const std::string& path, off_t offset, const std::vector<std::string>& args) {
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(lseek(fd, offset, SEEK_SET), offset);
    return run_on_stdin(fd, args, false);
}

class ParallelCount : public testing::Test {
protected:
    void TearDown() override {
        parallel_tuning = ParallelTuning{};
        unsetenv("LINETALLY_THREADS");
        for (const std::string& path : paths_) std::remove(path.c_str());
    }
    std::string temp(const std::string& bytes) {
        paths_.push_back(write_temp(bytes));
        return paths_.back();
    }
    std::vector<std::string> paths_;
};

// ---- The differential test ---------------------------------------------------------------

TEST_F(ParallelCount, EveryThreadCountAndEveryWayInGivesTheSequentialReport) {
    struct Case {
        unsigned seed;
        std::size_t chunk;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {1, 4096, {}},
        {2, 4096, {"--ignore-case"}},
        {3, 1000, {"--ignore-case", "--sort", "alpha"}},
        {4, 777, {"--min-count", "2"}},
        {5, 65536, {"--ignore-case"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        std::string input = random_input(c.seed, 3 << 20, c.chunk);
        std::string path = temp(input);
        auto offset = static_cast<off_t>(input.size() / 3 + c.seed);  // inside a line, most likely
        std::string tail_path = temp(input.substr(static_cast<std::size_t>(offset)));
        parallel_tuning.chunk_bytes = c.chunk;
        parallel_tuning.least_parallel_bytes = 0;

        set_threads(1);
        RunResult whole = run_on_file(path, c.args);
        RunResult tail = run_on_file(tail_path, c.args);
        ASSERT_EQ(whole.status, 0);
        for (std::size_t threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            set_threads(threads);
            expect_same(run_on_file(path, c.args), whole);
            expect_same(run_on_pipe(input, c.args, false, c.seed), whole);
            expect_same(run_on_pipe(input, c.args, true, c.seed), whole);
            expect_same(run_on_redirected_file(path, 0, c.args), whole);
            expect_same(run_on_redirected_file(path, offset, c.args), tail);
        }
    }
}

// Threads that cannot be started are no error: the count goes on with those that did, or on
// the calling thread alone when none did.
TEST_F(ParallelCount, FewerHelpersThanThreadsGiveTheSameReport) {
    std::string input = random_input(6, 1 << 20, 2048);
    std::string path = temp(input);
    parallel_tuning.chunk_bytes = 2048;
    parallel_tuning.least_parallel_bytes = 0;
    set_threads(1);
    RunResult want = run_on_file(path, folding);
    set_threads(8);
    for (std::size_t helpers : {0u, 1u, 5u}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers started");
        parallel_tuning.helpers_that_start = helpers;
        expect_same(run_on_file(path, folding), want);
        expect_same(run_on_pipe(input, folding, false, 6), want);
    }
}

// With the sizes a real run uses: a file and a pipe well above the least size for helpers.
TEST_F(ParallelCount, DefaultChunkSizesGiveTheSequentialReport) {
    std::string input = random_input(9, 20 << 20, 1 << 20);
    std::string path = temp(input);
    set_threads(1);
    RunResult want = run_on_file(path, {"--ignore-case"});
    for (std::size_t threads : {2u, 8u}) {
        set_threads(threads);
        expect_same(run_on_file(path, folding), want);
        expect_same(run_on_pipe(input, folding, false, 9), want);
    }
}

// The table a pipe fills when this thread reads its first `buffer_size` bytes and the helpers
// the rest, as rows of count order.
std::vector<std::string> count_pipe_rows(const std::string& bytes, bool fold, std::size_t buffer_size) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    std::thread writer([&, fd = ends[1]] {
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    });
    std::FILE* stream = fdopen(ends[0], "r");
    reset_table();
    EXPECT_EQ(read_lines(stream, fold, buffer_size), 0);
    writer.join();
    std::fclose(stream);
    std::vector<const CountEntry*> entries;
    EXPECT_TRUE(sorted_entries(SortOrder::count, entries));
    std::vector<std::string> rows;
    for (const CountEntry* e : entries) rows.push_back(std::to_string(e->count) + " " + entry_text(*e));
    rows.push_back(std::to_string(table_total()));
    return rows;
}

// Inputs with nothing but seams: chunks of a few bytes, so the last read of a pipe brings an LF
// and the end of the stream at once.
TEST_F(ParallelCount, TinyChunksAndTinyInputs) {
    const std::string inputs[] = {"", "\n", "a", "\r", "a\r\nb\n\nb", "\n\n\n\r\r\n", "Ab\nab\naB\n", "x\0y\nx\n",
                                  "aaaaa\nb", "aaaaaaaaa\r\nbb\r"};
    parallel_tuning.least_parallel_bytes = 0;
    for (const std::string& input : inputs) {
        std::string path = temp(input);
        set_threads(1);
        RunResult want = run_on_file(path, {"--ignore-case"});
        for (std::size_t chunk : {1u, 2u, 3u, 4u, 8u}) {
            parallel_tuning.chunk_bytes = chunk;
            for (std::size_t threads : {2u, 3u, 8u}) {
                set_threads(threads);
                expect_same(run_on_file(path, folding), want);
                expect_same(run_on_pipe(input, folding, false, 1), want);
                expect_same(run_on_pipe(input, folding, true, 1), want);
                set_threads(1);
                std::vector<std::string> one_thread = count_pipe_rows(input, true, chunk);
                set_threads(threads);
                EXPECT_EQ(count_pipe_rows(input, true, chunk), one_thread);
            }
        }
    }
}

// ---- Progress and a changing file ----------------------------------------------------------

// The hook is called only on the calling thread, with figures that never shrink and never pass
// the whole; what it sees does not change the count.
TEST_F(ParallelCount, TheHookRunsOnTheCallingThreadWithGrowingFigures) {
    std::string input = random_input(11, 6 << 20, 512);
    std::string path = temp(input);
    parallel_tuning.chunk_bytes = 512;
    parallel_tuning.least_parallel_bytes = 0;
    set_threads(1);
    RunResult want = run_on_file(path, {});
    set_threads(4);
    std::vector<CountProgress> seen;
    std::thread::id caller = std::this_thread::get_id();
    RunResult got;
    run_app(got, {path}, [&](const CountProgress& figures) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back(figures);
    });
    expect_same(got, want);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].bytes_total, input.size());
        EXPECT_LE(seen[i].bytes_read, input.size());
        EXPECT_LE(seen[i].lines, table_total());
        EXPECT_LE(seen[i].distinct, table_distinct());
        if (i == 0) continue;
        EXPECT_GE(seen[i].bytes_read, seen[i - 1].bytes_read);
        EXPECT_GE(seen[i].lines, seen[i - 1].lines);
        EXPECT_GE(seen[i].distinct, seen[i - 1].distinct);
    }
}

// Lines appended while the helpers count are read after them, as one thread reads what the file
// holds until its end; a file cut short is counted as far as the reads found it. The hook makes
// the change when it is first called, if it is called at all; either way the report holds
// together.
TEST_F(ParallelCount, AFileThatGrowsOrShrinksIsCountedAsFarAsItsReadsReturned) {
    std::string line = "a line of the file\n";
    std::string input;
    for (int i = 0; i < 200000; ++i) input += line;
    parallel_tuning.chunk_bytes = 1024;
    parallel_tuning.least_parallel_bytes = 0;
    set_threads(3);
    for (bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grows" : "shrinks");
        std::string path = temp(input);
        bool changed = false;
        RunResult got;
        run_app(got, {path}, [&](const CountProgress&) {
            if (changed) return;
            changed = true;
            if (grow) {
                std::FILE* more = std::fopen(path.c_str(), "a");
                for (int i = 0; i < 1000; ++i) std::fputs("appended\n", more);
                std::fclose(more);
            } else {
                EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(line.size() * 1000 + 5)), 0);
            }
        });
        ASSERT_EQ(got.status, 0);
        std::uint64_t sum = 0;
        std::vector<const CountEntry*> entries;
        ASSERT_TRUE(sorted_entries(SortOrder::count, entries));
        for (const CountEntry* entry : entries) sum += entry->count;
        EXPECT_EQ(sum, table_total());
        if (grow) {
            // All of the appended lines, or (when the hook's first call came after the last
            // read) none of them.
            EXPECT_TRUE(table_total() == 200000u || table_total() == 201000u) << table_total();
            EXPECT_EQ(count_of("appended"), table_total() - 200000u);
            if (!changed) {
                EXPECT_EQ(table_total(), 200000u);
            }
        } else {
            EXPECT_LE(table_total(), 200000u);
            if (!changed) {
                EXPECT_EQ(table_total(), 200000u);
            }
        }
    }
}

}  // namespace
