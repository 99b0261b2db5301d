// The key options counted on several threads give byte for byte the report of one thread:
// random inputs aimed at the chunk seams (long lines, NULs, CRs, folded spellings), chunks
// forced small, through a FILE and a pipe. And how a NUL or CR in a line meets fields and
// patterns.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "count/engine/parallel_reader.h"
#include "count/front/console.h"
#include "tests/count/parallel_support.h"

namespace {

std::string keyed_input(unsigned seed, std::size_t size, std::size_t chunk) {
    std::mt19937 random(seed);
    const char* const words[] = {"alpha", "beta", "gamma", "delta", "id=42", "id=7", "ERR", "user:x:1"};
    std::string long_field(chunk + random() % (2 * chunk), 'L');
    const char* const endings[] = {"\n", "\n", "\r\n", "\r\r\n"};
    std::string input;
    while (input.size() < size) {
        auto kind = random() % 100;
        std::string line;
        for (std::size_t n = random() % 6; n > 0; --n) {
            line += random() % 5 ? " " : (random() % 2 ? "\t" : "  ");
            line += random_spelling(words[random() % std::size(words)], random);
        }
        if (kind < 5) line.append(" ").append(long_field);
        else if (kind < 10) line.insert(random() % (line.size() + 1), 1, '\0');
        else if (kind < 15) line.insert(random() % (line.size() + 1), 1, '\r');
        else if (kind < 20) line.append(" n").append(std::to_string(random() % 100000));
        input += line + endings[random() % std::size(endings)];
    }
    return input + "last alpha";
}

std::string write_temp(const std::string& bytes) {
    char name[] = "/tmp/linetally-keys-parallel-XXXXXX";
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

// A count that stops early closes the pipe: the writer then gets EPIPE instead of the signal.
RunResult run_on_pipe(const std::string& bytes, const std::vector<std::string>& args, bool with_hook = false) {
    signal(SIGPIPE, SIG_IGN);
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
    int saved = dup(0);
    dup2(ends[0], 0);
    close(ends[0]);
    clearerr(stdin);
    RunResult result;
    if (with_hook) run_app(result, args, [](const CountProgress&) {});  // the pipe is then read as it comes
    else run_app(result, args);
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    writer.join();
    return result;
}

class KeysParallel : public testing::Test {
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

TEST_F(KeysParallel, EveryThreadCountGivesTheSequentialReport) {
    struct Case {
        unsigned seed;
        std::size_t chunk;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {1, 4096, {"-f", "2"}},
        {2, 1000, {"-f", "1,3-", "--ignore-case"}},
        {3, 777, {"-d", ":", "-f", "2", "--sort", "alpha"}},
        {4, 4096, {"--match", "ERR|id", "--ignore-case"}},
        {5, 2048, {"--match", "L{8}", "--invert-match", "-f", "2-3"}},
        {6, 4096, {"--extract", "id=([0-9]+)", "--min-count", "2"}},
        {7, 3000, {"--mask", "--ignore-case", "-n", "20"}},
        {8, 4096, {"-d", "\t", "-f", "2-", "--mask"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        std::string input = keyed_input(c.seed, 1 << 20, c.chunk);
        std::string path = temp(input);
        parallel_tuning.chunk_bytes = c.chunk;
        parallel_tuning.least_parallel_bytes = 0;
        set_threads(1);
        RunResult want = run_on_file(path, c.args);
        ASSERT_EQ(want.status, 0);
        ASSERT_FALSE(want.out.empty());
        for (std::size_t threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            set_threads(threads);
            expect_same(run_on_file(path, c.args), want);
            expect_same(run_on_pipe(input, c.args), want);
            expect_same(run_on_pipe(input, c.args, true), want);
        }
    }
}

TEST_F(KeysParallel, AFailingKeyEndsTheCountOnEveryThreadCount) {
    std::string input = keyed_input(9, 1 << 20, 4096) + "\n" + std::string(40, 'a') + "!\n" + keyed_input(10, 1 << 18, 4096);
    std::string path = temp(input);
    parallel_tuning.chunk_bytes = 4096;
    parallel_tuning.least_parallel_bytes = 0;
    for (std::size_t threads : {1u, 8u}) {
        set_threads(threads);
        for (const RunResult& got : {run_on_file(path, {"--match", "^(a+)+$"}), run_on_pipe(input, {"--match", "^(a+)+$"})}) {
            EXPECT_EQ(got.status, 1);
            EXPECT_TRUE(got.out.empty());
            EXPECT_EQ(got.err, std::vector<std::string>{"linetally: regular expression: match limit exceeded"});
        }
    }
}

// A line is its bytes before the first NUL, without the CRs that end it; fields and patterns
// see that text, and a key loses the CRs at its end.
TEST_F(KeysParallel, NulAndCrMeetFieldsAndPatternsAsTheLineDoes) {
    using namespace std::string_literals;
    struct Case {
        std::string input;
        std::vector<std::string> args;
        std::vector<std::string> out;
    } cases[] = {
        {"ab c\0d e\n"s, {"-f", "2"}, {"      1  c"}},
        {"ab c\0d e\n"s, {"-f", "3"}, {"      1  "}},
        {"ab\0d\n"s, {"--match", "d"}, {}},
        {"a b\r\0x\n"s, {"-f", "2"}, {"      1  b"}},      // CRs before a NUL stay in the line
        {"a b\r\r\n"s, {"-f", "2"}, {"      1  b"}},
        {"a\r b\n"s, {"-f", "1"}, {"      1  a"}},        // a field that ends in CR
        {"a\rb c\n"s, {"-f", "1"}, {"      1  a\rb"}},     // a CR inside stays
        {"x\r\n"s, {"--match", "x$"}, {"      1  x"}},    // patterns see the line without its end
        {"k=v\r\r\n"s, {"--extract", "=(.*)"}, {"      1  v"}},
        {"a:b\r\n"s, {"-d", "\r", "-f", "2"}, {"      1  a:b"}},  // the ending CR is no delimiter
    };
    for (const Case& c : cases) {
        std::string path = temp(c.input);
        set_threads(1);
        RunResult got = run_on_file(path, c.args);
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(got.out == c.out) << c.args[0] << " " << c.args.back() << ": " << (got.out.empty() ? "" : got.out[0]);
    }
}

}  // namespace
