// Gigabytes of NUL bytes through the real program: a sparse file and a pipe from /dev/zero,
// alone and between lines, counted, keyed and merged. Only the bytes before a line's first NUL
// count, so the rows are a handful; on one thread the count also fits under an address-space limit
// far below the size of the run. (Its peak memory is measured by bench/reliability.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

const std::string binary = LINETALLY_BIN;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // the sanitizers' shadow memory needs the whole address space
#else
constexpr bool sanitized = false;
#endif

constexpr off_t gib = off_t{1} << 30;

ProcessOptions with_threads(const char* threads) {
    ProcessOptions options;
    options.env["DISPLAY"] = std::nullopt;
    if (threads) options.env["LINETALLY_THREADS"] = threads;
    else options.env["LINETALLY_THREADS"] = std::nullopt;
    return options;
}

// Runs a shell command line with the program as $0, its thread setting, and with `limit_kb`
// of address space when it is not 0.
ProcessResult run_shell(const std::string& command, const char* threads, long limit_kb = 0) {
    std::string line = limit_kb ? "ulimit -v " + std::to_string(limit_kb) + "; " + command : command;
    return run_process("/bin/sh", {"-c", line, binary}, with_threads(threads));
}

class NulRunProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/linetally-nul-process-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        for (const std::string& path : written) std::remove(path.c_str());
        rmdir(directory.c_str());
    }
    // A sparse file: each piece of text is followed by a hole of its size.
    std::string sparse_file(const std::vector<std::pair<std::string, off_t>>& pieces) {
        std::string path = directory + "/sparse" + std::to_string(written.size());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        off_t at = 0;
        for (const auto& [text, hole] : pieces) {
            EXPECT_EQ(pwrite(fd, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
            at += static_cast<off_t>(text.size()) + hole;
        }
        EXPECT_EQ(ftruncate(fd, at), 0);
        close(fd);
        written.push_back(path);
        return path;
    }
    std::string directory;
    std::vector<std::string> written;
};

TEST_F(NulRunProcess, ASparseFileOfGigabytesCountsItsFewLines) {
    struct Case {
        std::vector<std::pair<std::string, off_t>> pieces;
        std::string out;
        std::string summary;
    };
    const Case cases[] = {
        {{{"", 2 * gib}}, "      1  \n", "linetally: 1 distinct line(s) in 1 total line(s)\n"},
        {{{"a\nkey", gib}, {"x\nb\n\r", gib / 2}}, "      1  \r\n      1  a\n      1  b\n      1  key\n",
         "linetally: 4 distinct line(s) in 4 total line(s)\n"},
    };
    for (const Case& c : cases) {
        std::string path = sparse_file(c.pieces);
        for (const char* threads : {static_cast<const char*>(nullptr), "1", "3"}) {
            SCOPED_TRACE(threads ? threads : "all CPUs");
            ProcessResult r = run_process(binary, {path}, with_threads(threads));
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.summary);
            EXPECT_EQ(r.status, 0);
            r = run_shell("exec \"$0\" < " + path, threads);
            EXPECT_EQ(r.out, c.out) << "standard input";
        }
        if (sanitized) continue;
        ProcessResult limited = run_shell("exec \"$0\" " + path, "1", 256 * 1024);
        EXPECT_EQ(limited.out, c.out) << "under 256 MB of address space";
        EXPECT_EQ(limited.err, c.summary);
    }
}

TEST_F(NulRunProcess, APipeOfNulsCountsItsFewLines) {
    struct Case {
        std::string command;
        std::string out;
        std::string summary;
    };
    const Case cases[] = {
        {"head -c 1073741824 /dev/zero | exec \"$0\"", "      1  \n",
         "linetally: 1 distinct line(s) in 1 total line(s)\n"},
        {"{ printf 'a\\nkey'; head -c 536870912 /dev/zero; printf 'x\\nb\\nab\\r'; head -c 200000000 /dev/zero; "
         "printf '\\nab\\r\\n'; } | exec \"$0\"",
         "      1  a\n      1  ab\n      1  ab\r\n      1  b\n      1  key\n",
         "linetally: 5 distinct line(s) in 5 total line(s)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        for (const char* threads : {static_cast<const char*>(nullptr), "1", "4"}) {
            SCOPED_TRACE(threads ? threads : "all CPUs");
            ProcessResult r = run_shell(c.command, threads);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.summary);
            EXPECT_EQ(r.status, 0);
        }
        if (sanitized) continue;
        ProcessResult limited = run_shell(c.command, "1", 256 * 1024);
        EXPECT_EQ(limited.out, c.out) << "under 256 MB of address space";
        EXPECT_EQ(limited.err, c.summary);
    }
}

// With a key option a line is keyed at its NUL and the rest of it passed over: a sparse file
// and a pipe of gigabytes of NULs, on every thread count and under the address-space limit.
TEST_F(NulRunProcess, KeyOptionsPassOverGigabytesOfNuls) {
    std::string hole = sparse_file({{"", 2 * gib}});
    std::string lines = sparse_file({{"a\nkey", gib}, {"x\nb\n\r", gib / 2}});
    const std::string nuls_between = "{ printf 'a\\nkey'; head -c 536870912 /dev/zero; printf 'x\\nb\\nab\\r'; "
                                     "head -c 200000000 /dev/zero; printf '\\nab\\r\\n'; } | exec \"$0\"";
    struct Case {
        std::string command;
        std::string out;
        std::string summary;
    };
    const Case cases[] = {
        {"exec \"$0\" -f 1 " + hole, "      1  \n", "linetally: 1 distinct line(s) in 1 total line(s)\n"},
        {"exec \"$0\" -f 1 " + lines, "      1  \n      1  a\n      1  b\n      1  key\n",
         "linetally: 4 distinct line(s) in 4 total line(s)\n"},
        {"exec \"$0\" --match '^[ab]' < " + lines, "      1  a\n      1  b\n",
         "linetally: 2 distinct line(s) in 2 total line(s)\n"},
        {"head -c 1073741824 /dev/zero | exec \"$0\" -f 1", "      1  \n",
         "linetally: 1 distinct line(s) in 1 total line(s)\n"},
        {nuls_between + " -f 1", "      2  ab\n      1  a\n      1  b\n      1  key\n",
         "linetally: 4 distinct line(s) in 5 total line(s)\n"},
        {nuls_between + " --extract '(.)b'", "      2  a\n", "linetally: 1 distinct line(s) in 2 total line(s)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        for (const char* threads : {static_cast<const char*>(nullptr), "1", "3"}) {
            SCOPED_TRACE(threads ? threads : "all CPUs");
            ProcessResult r = run_shell(c.command, threads);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.summary);
            EXPECT_EQ(r.status, 0);
        }
        if (sanitized) continue;
        ProcessResult limited = run_shell(c.command, "1", 256 * 1024);
        EXPECT_EQ(limited.out, c.out) << "under 256 MB of address space";
        EXPECT_EQ(limited.err, c.summary);
    }
}

// A report cut by a NUL is refused at that row, from a sparse FILE and from a pipe, without
// reading the rest of the run.
TEST_F(NulRunProcess, AMergeRefusesARowThatRunsIntoNuls) {
    std::string path = sparse_file({{"      1  a\n      2  b", gib}});
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        ProcessResult r = run_process(binary, {"--logic", "merge", path}, with_threads(threads));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "linetally: " + path + ":2: not a count row\n");
        EXPECT_EQ(r.status, 1);
        r = run_shell("{ printf '      1  a\\n      2  b'; head -c 2147483648 /dev/zero; } 2>/dev/null | "
                      "exec \"$0\" --logic merge",
                      threads);
        EXPECT_EQ(r.err, "linetally: -:2: not a count row\n");
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
