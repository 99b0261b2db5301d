// The program with its address space limited (ulimit -v): wherever memory runs out, the result is
// either the whole correct report or exactly "linetally: out of memory" with status 1 and no
// partial report. Sanitizer builds reserve huge shadow mappings, so these run in the plain build.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/process.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

const std::string program = LINETALLY_BIN;

ProcessResult run_limited(long limit_kb, const std::string& path) {
    ProcessOptions options;
    options.env["DISPLAY"] = std::nullopt;
    return run_process("/bin/bash", {"-c", "ulimit -v \"$1\" && exec \"$2\" \"$3\"", "-", std::to_string(limit_kb),
                                     program, path},
                       options);
}

class LimitedMemory : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (sanitized) return;
        char name[] = "/tmp/linetally-memory-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // 300000 distinct lines of 64 bytes: about 20 MB of input, several times that in the table.
        std::vector<std::string> lines;
        char line[80];
        for (int i = 0; i < 300000; ++i) {
            std::snprintf(line, sizeof line, "%08ld-%055d", (long{i} * 7919) % 300000, i);
            lines.push_back(line);
        }
        std::ofstream file(dir_ + "/distinct.txt", std::ios::binary);
        for (const std::string& l : lines) file << l << '\n';
        std::sort(lines.begin(), lines.end());
        for (const std::string& l : lines) expected_out_ += "      1  " + l + "\n";
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        if (sanitized) GTEST_SKIP() << "address space limits do not apply to a sanitizer build";
    }

    // The smallest limit, in 4 MB steps, at which the program counts an empty file.
    static long base_limit_kb() {
        for (long kb = 8 << 10; kb < 1 << 20; kb += 4 << 10) {
            if (run_limited(kb, "/dev/null").status == 0) return kb;
        }
        return -1;
    }

    static std::string dir_;
    static std::string expected_out_;
};
std::string LimitedMemory::dir_;
std::string LimitedMemory::expected_out_;

TEST_F(LimitedMemory, EveryLimitGivesTheWholeReportOrOutOfMemory) {
    long base = base_limit_kb();
    ASSERT_GT(base, 0);
    const std::string summary = "linetally: 300000 distinct line(s) in 300000 total line(s)\n";
    int failures = 0, successes = 0;
    for (long extra_mb = 0; extra_mb <= 240; extra_mb += 8) {
        SCOPED_TRACE("limit " + std::to_string(base / 1024 + extra_mb) + " MB");
        ProcessResult result = run_limited(base + (extra_mb << 10), dir_ + "/distinct.txt");
        ASSERT_EQ(result.signal, 0) << result.err;
        if (result.status == 0) {
            ++successes;
            ASSERT_EQ(result.err, summary);
            ASSERT_TRUE(result.out == expected_out_) << "a report of " << result.out.size() << " bytes";
        } else {
            ++failures;
            ASSERT_EQ(result.status, 1) << result.err;
            ASSERT_EQ(result.err, "linetally: out of memory\n");
            ASSERT_EQ(result.out, "");
        }
    }
    // A count past its budget goes on in temporary files, so even the smallest limit at which
    // an empty file counts usually counts all of it; running out is the exception now.
    EXPECT_GT(successes, 0) << "no limit was loose enough to finish";
    EXPECT_GE(successes, failures) << "most limits ran out";
}

TEST_F(LimitedMemory, LongSingleLineIsCountedWhole) {
    // A 40 MB line twice (the second without LF): one entry of count 2, printed in full.
    const std::string line(40 << 20, 'L');
    const std::string path = dir_ + "/long.txt";
    std::ofstream(path, std::ios::binary) << line << '\n' << line;
    ProcessResult result = run_limited(base_limit_kb() + (400 << 10), path);
    EXPECT_EQ(result.status, 0) << result.err.substr(0, 200);
    EXPECT_EQ(result.err, "linetally: 1 distinct line(s) in 2 total line(s)\n");
    EXPECT_TRUE(result.out == "      2  " + line + "\n") << "a report of " << result.out.size() << " bytes";
    std::filesystem::remove(path);
}

}  // namespace
