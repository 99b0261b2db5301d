// Lines that meet a NUL and go on for long after it: the count passes over the rest of such a
// line without keeping it. Random inputs with runs of NULs (and other bytes after a NUL) many
// chunks long, against the plain model and against one thread, at several thread counts, from
// a FILE, a pipe and redirected standard input, with read buffers and chunks forced small; and
// with the key options, against the same lines without their runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "tests/reliability/model.h"

namespace {

// Lines of words, many of them cut by a NUL after which come up to `run` bytes of NULs, CRs and
// letters but no LF; some runs begin the line, some follow CRs, and the input may end in one.
// With `fields` a word is two fields, an "id=" digit and the word, for the key options.
std::string input_with_runs(unsigned seed, std::size_t size, std::size_t run, bool fields = false) {
    std::mt19937 random(seed);
    std::string input;
    auto tail = [&] {
        std::string bytes(1 + random() % run, '\0');
        for (char& c : bytes) {
            unsigned kind = random() % 16;
            if (kind == 0) c = '\r';
            else if (kind == 1) c = static_cast<char>('a' + random() % 3);
        }
        return bytes;
    };
    while (input.size() < size) {
        std::string word = random_spelling("word" + std::to_string(random() % 40), random);
        if (fields) word = "id=" + std::to_string(random() % 9) + (random() % 2 ? " " : "\t") + word;
        switch (random() % 8) {
            case 0: input += tail(); break;                              // the empty text
            case 1: input += word + '\0' + tail(); break;
            case 2: input += word + std::string(1 + random() % 2, '\r') + '\0' + tail(); break;
            case 3: input += word + '\0'; break;
            default: input += word; break;
        }
        input += random() % 5 ? "\n" : "\r\n";
    }
    if (seed % 3 == 1) input += "end" + std::string(1, '\0') + tail();  // the last line runs to the end
    if (seed % 3 == 2) input += std::string(3 * run, '\0');
    return input;
}

// The input with each line cut after its first NUL, keeping its LF: the same lines to count,
// without the runs.
std::string without_tails(const std::string& input) {
    std::string cut;
    for (std::size_t at = 0; at < input.size();) {
        std::size_t lf = std::min(input.find('\n', at), input.size());
        std::size_t nul = input.find('\0', at);
        std::size_t kept_end = nul < lf ? nul + 1 : lf;
        cut.append(input, at, kept_end - at);
        if (lf < input.size()) cut += '\n';
        at = lf + 1;
    }
    return cut;
}

// Key options that see every part of a line: fields, a pattern, an extract, the mask.
const std::vector<std::vector<std::string>> key_options = {
    {"-f", "1"},
    {"-f", "2", "--ignore-case"},
    {"--match", "[0-4]\\s", "--invert-match"},
    {"--extract", "word([0-9]+)"},
    {"--mask"},
    {"-d", "\r", "-f", "2-"},
};

std::string write_temp(const std::string& bytes) {
    char name[] = "/tmp/linetally-nul-run-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return name;
}

RunResult on_stdin(int descriptor, const std::vector<std::string>& args) {
    int saved = dup(0);
    dup2(descriptor, 0);
    close(descriptor);
    clearerr(stdin);
    RunResult result;
    run_app(result, args);
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    return result;
}

RunResult on_pipe(const std::string& bytes, const std::vector<std::string>& args) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    std::thread writer([&, fd = ends[1]] {
        for (std::size_t at = 0; at < bytes.size();) {
            ssize_t put = write(fd, bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 50000));
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        close(fd);
    });
    RunResult result = on_stdin(ends[0], args);
    writer.join();
    return result;
}

std::string printed_rows(const RunResult& result) {
    std::string rows;
    for (std::string_view line : result.out) (rows += line) += '\n';
    return rows;
}

class NulRun : public testing::Test {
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

TEST_F(NulRun, RunsOfEveryLengthCountAsTheModelSaysOnEveryPath) {
    const std::size_t chunk = 1024;
    parallel_tuning.chunk_bytes = chunk;
    parallel_tuning.least_parallel_bytes = 3000;  // a pipe goes to the helpers early, often inside a run
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::string input = input_with_runs(seed, 600000, seed % 2 ? 8 * chunk : chunk / 2);
        ModelReport model = model_report(input);
        std::string path = temp(input);
        for (std::size_t threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) + " threads");
            set_threads(threads);
            RunResult result;
            run_app(result, {path});
            EXPECT_EQ(printed_rows(result), model.out) << "FILE";
            EXPECT_EQ(result.err.at(0) + "\n", model.summary);
            RunResult piped = on_pipe(input, {});
            EXPECT_EQ(printed_rows(piped), model.out) << "pipe";
            EXPECT_EQ(piped.err.at(0) + "\n", model.summary);
            int fd = open(path.c_str(), O_RDONLY);
            RunResult redirected = on_stdin(fd, {});
            EXPECT_EQ(printed_rows(redirected), model.out) << "standard input";
            RunResult folded_file, folded_one;
            run_app(folded_file, {"--ignore-case", path});
            set_threads(1);
            run_app(folded_one, {"--ignore-case", path});
            expect_same(folded_file, folded_one);
            if (HasFailure()) return;
        }
    }
}

// With a key option, a line that has met a NUL is keyed from its bytes before the NUL and the
// rest of it passed over: the rows are those of the same lines without their runs, counted on
// one thread, on every path. Some runs are longer than the sequential reader's buffer.
TEST_F(NulRun, KeyOptionsSeeTheLineAsCountedOnEveryPath) {
    const std::size_t chunk = 1024;
    for (unsigned seed = 11; seed <= 13; ++seed) {
        std::string input = input_with_runs(seed, 600000, seed == 12 ? 300000 : 8 * chunk, true);
        std::string path = temp(input);
        std::string short_path = temp(without_tails(input));
        for (const std::vector<std::string>& options : key_options) {
            std::vector<std::string> args = options;
            args.push_back(short_path);
            set_threads(1);
            RunResult want;
            run_app(want, args);
            ASSERT_EQ(want.status, 0);
            ASSERT_FALSE(want.out.empty());
            args.back() = path;
            parallel_tuning.chunk_bytes = chunk;
            parallel_tuning.least_parallel_bytes = 3000;
            for (std::size_t threads : {1u, 2u, 3u, 8u}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + options[0] + " " + options.back() + ", " +
                             std::to_string(threads) + " threads");
                set_threads(threads);
                RunResult from_file;
                run_app(from_file, args);
                expect_same(from_file, want);
                expect_same(on_pipe(input, options), want);
                expect_same(on_stdin(open(path.c_str(), O_RDONLY), options), want);
                if (HasFailure()) return;
            }
            parallel_tuning = ParallelTuning{};
        }
    }
}

// The sequential reader with read buffers of a few bytes: a run crosses many refills, and the
// line is counted once, at its NUL.
TEST_F(NulRun, TinyReadBuffersPassOverARunAcrossManyRefills) {
    set_threads(1);
    for (unsigned seed = 7; seed <= 9; ++seed) {
        std::string input = input_with_runs(seed, 40000, 300);
        ModelReport model = model_report(input);
        std::string path = temp(input);
        for (std::size_t buffer : {1u, 2u, 7u, 64u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", buffer " + std::to_string(buffer));
            reset_table();
            std::FILE* stream = std::fopen(path.c_str(), "r");
            ASSERT_NE(stream, nullptr);
            ASSERT_EQ(read_lines(stream, false, buffer), 0);
            std::fclose(stream);
            RunResult result;
            ASSERT_TRUE(report_table(ReportSettings{}, result));
            EXPECT_EQ(printed_rows(result), model.out);
            EXPECT_EQ(result.err.at(0) + "\n", model.summary);
        }
    }
}

// The edges of a file read by the helpers: a run that fills the last chunk, one that ends with
// the file's last byte as its LF, one that begins the file, and one just before a seam.
TEST_F(NulRun, RunsAtTheEdgesOfTheFileAndItsChunks) {
    using namespace std::string_literals;
    const std::size_t chunk = 4096;
    parallel_tuning.chunk_bytes = chunk;
    parallel_tuning.least_parallel_bytes = 0;
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(i % 70) + "\n";
    const std::string cases[] = {
        lines + "last\0"s + std::string(5 * chunk, '\0'),
        lines + "last\0"s + std::string(5 * chunk, '\0') + "\n",
        std::string(7 * chunk, '\0') + "\n" + lines,
        std::string(7 * chunk, '\0') + lines,
        lines.substr(0, 3 * chunk - 3) + "\0\0\0"s + std::string(2 * chunk, 'z') + "\n" + lines,
        lines.substr(0, 3 * chunk - 1) + "\0"s + "\nnext\n" + lines,
        lines + std::string(chunk - 1, 'x') + "\0"s + std::string(3 * chunk, '\r'),
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ModelReport model = model_report(cases[i]);
        std::string path = temp(cases[i]);
        for (std::size_t threads : {1u, 2u, 5u}) {
            SCOPED_TRACE("case " + std::to_string(i) + ", " + std::to_string(threads) + " threads");
            set_threads(threads);
            RunResult result;
            run_app(result, {path});
            EXPECT_EQ(printed_rows(result), model.out);
            EXPECT_EQ(result.err.at(0) + "\n", model.summary);
            RunResult piped = on_pipe(cases[i], {});
            EXPECT_EQ(printed_rows(piped), model.out) << "pipe";
        }
    }
}

// The same edges with key options, and text that ends right at a chunk's end with its NUL the
// first byte of the next: the chunk reads on only to that NUL. The rows are those of the lines
// without their runs, on one thread.
TEST_F(NulRun, KeyOptionsAtTheEdgesOfTheFileAndItsChunks) {
    using namespace std::string_literals;
    const std::size_t chunk = 4096;
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "id=" + std::to_string(i % 7) + " word" + std::to_string(i % 70) + "\n";
    const std::string cases[] = {
        lines + "last\0"s + std::string(5 * chunk, '\0'),
        lines + "last one\0"s + std::string(5 * chunk, '\0') + "\n",
        std::string(7 * chunk, '\0') + "\n" + lines,
        std::string(7 * chunk, '\0') + lines,
        lines.substr(0, 3 * chunk - 3) + "\0\0\0"s + std::string(2 * chunk, 'z') + "\n" + lines,
        lines.substr(0, 3 * chunk) + std::string(5 * chunk, '\0') + "\n" + lines,
        lines.substr(0, 3 * chunk) + std::string(5 * chunk, '\0'),
        lines + std::string(chunk - 1, 'x') + " y\0"s + std::string(3 * chunk, '\r'),
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string path = temp(cases[i]);
        std::string short_path = temp(without_tails(cases[i]));
        for (const std::vector<std::string>& options : key_options) {
            std::vector<std::string> args = options;
            args.push_back(short_path);
            set_threads(1);
            RunResult want;
            run_app(want, args);
            args.back() = path;
            parallel_tuning.chunk_bytes = chunk;
            parallel_tuning.least_parallel_bytes = 0;
            for (std::size_t threads : {1u, 2u, 5u}) {
                SCOPED_TRACE("case " + std::to_string(i) + ", " + options[0] + " " + options.back() + ", " +
                             std::to_string(threads) + " threads");
                set_threads(threads);
                RunResult from_file;
                run_app(from_file, args);
                expect_same(from_file, want);
                expect_same(on_pipe(cases[i], options), want);
            }
            parallel_tuning = ParallelTuning{};
        }
    }
}

// A file that is one run of NULs is read chunk by chunk like any other, so the figures the
// hook sees move on with the bytes read instead of waiting for the line's end.
TEST_F(NulRun, ProgressMovesOnThroughARun) {
    std::string path = temp("");
    ASSERT_EQ(truncate(path.c_str(), 64 << 20), 0);
    parallel_tuning.chunk_bytes = 1024;  // many short rounds, so the hook is called on the way
    parallel_tuning.least_parallel_bytes = 0;
    set_threads(2);
    std::vector<CountProgress> seen;
    RunResult result;
    run_app(result, {path}, [&](const CountProgress& figures) { seen.push_back(figures); });
    EXPECT_EQ(printed_rows(result), "      1  \n");
    EXPECT_EQ(result.err, std::vector<std::string>{"linetally: 1 distinct line(s) in 1 total line(s)"});
    if (seen.size() < 2) GTEST_SKIP() << "the count was over before the hook's second call";
    EXPECT_GT(seen.back().bytes_read, seen.front().bytes_read);
    EXPECT_LT(seen.front().bytes_read, std::uint64_t{64} << 20);
}

}  // namespace
