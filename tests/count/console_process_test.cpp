// The console road through the real program: separate streams, standard input, statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

const std::string binary = LINETALLY_BIN;
// "Apple" and "apple" differ unless case is ignored, which gives counts of 3, 2 and 1: three
// distinct lines, six in total. The rows below right-align the count in seven columns, followed by
// two spaces.
const std::string sample = "apple\nbanana\napple\nApple\nbanana\napple\n";
const std::string rows = "      3  apple\n      2  banana\n      1  Apple\n";
const std::string summary = "linetally: 3 distinct line(s) in 6 total line(s)\n";

ProcessOptions console(std::string input = "") {
    ProcessOptions options;
    options.input = std::move(input);
    options.env["DISPLAY"] = std::nullopt;  // never the window
    return options;
}


// Each test gets a fresh directory holding the sample file, so tests running side by side don't
// share paths.
class ConsoleProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/linetally-console-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        path = directory + "/sample.txt";
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(sample.c_str(), file);
        // Buffered bytes may reach the disk only here, so a failed write would show up in this
        // result.
        ASSERT_EQ(std::fclose(file), 0);
    }
    void TearDown() override {
        std::remove(path.c_str());
        // rmdir removes only an empty directory, so a test that creates further files has to
        // delete them itself.
        rmdir(directory.c_str());
    }
    std::string directory, path;
};

TEST_F(ConsoleProcess, RowsGoToStandardOutputAndTheSummaryToStandardError) {
    ProcessResult r = run_process(binary, {path}, console());
    EXPECT_EQ(r.out, rows);
    EXPECT_EQ(r.err, summary);
    EXPECT_EQ(r.status, 0);
}

TEST_F(ConsoleProcess, BothStreamsOnOnePipeComeInOrder) {
    // The words after the script become $0 and $1, which keeps the paths out of shell parsing, and
    // exec makes the exit status the program's own. With -n 2 the third row is dropped, yet the
    // summary still counts all three distinct lines.
    ProcessResult r = run_process("/bin/sh", {"-c", "exec \"$0\" -n 2 \"$1\" 2>&1", binary, path}, console());
    EXPECT_EQ(r.out, "      3  apple\n      2  banana\n" + summary);
    EXPECT_EQ(r.status, 0);
}

TEST_F(ConsoleProcess, StandardInputIsCountedWithoutAFile) {
    // The carriage return is not part of the line and the last line needs no newline, so "b" is
    // counted twice. Alphabetical order puts "a" first despite its lower count.
    ProcessResult r = run_process(binary, {"--sort", "alpha"}, console("b\r\na\nb"));
    EXPECT_EQ(r.out, "      1  a\n      2  b\n");
    EXPECT_EQ(r.err, "linetally: 2 distinct line(s) in 3 total line(s)\n");
    EXPECT_EQ(r.status, 0);
    r = run_process(binary, {}, console(sample));
    EXPECT_EQ(r.out, rows);
    EXPECT_EQ(r.err, summary);
}

TEST_F(ConsoleProcess, ExitStatusIsTheRunsStatus) {
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
        int status;
    };
    // A lone FILE that fails is reported without its path, while one of several is named. In the
    // last case the readable first file prints no rows either. File errors give status 1, usage
    // errors 2.
    const Case cases[] = {
        {{directory + "/missing"}, "linetally: No such file or directory\n", 1},
        {{directory}, "linetally: Is a directory\n", 1},
        {{"--sort=alpha", path}, "linetally: unknown option --sort=alpha\n", 2},
        {{path, directory + "/missing"}, "linetally: " + directory + "/missing: No such file or directory\n", 1},
    };
    for (const Case& c : cases) {
        ProcessResult r = run_process(binary, c.arguments, console());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(ConsoleProcess, FailedWriteToStandardOutputFails) {
    // /dev/full opens normally and fails each write with "No space left on device".
    ProcessResult r = run_process("/bin/sh", {"-c", "exec \"$0\" \"$1\" > /dev/full", binary, path}, console());
    EXPECT_EQ(r.err, "linetally: write error: No space left on device\n");  // no summary of the lost rows
    EXPECT_EQ(r.status, 1);
}

#if defined(__SANITIZE_ADDRESS__)
// A constant tested at run time, so that the two memory tests below are still compiled in
// sanitizer builds and reported as skipped.
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

TEST_F(ConsoleProcess, MemoryExhaustionWhileCountingEndsWithStatusOne) {
    if (address_sanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
    // One line of 200 MB cannot be held in the 120 MB of address space allowed.
    ProcessResult r = run_process(
        "/bin/sh",
        {"-c", "head -c 200000000 /dev/zero | tr '\\0' x > \"$1/long\" && ulimit -v 120000 && exec \"$0\" \"$1/long\"",
         binary, directory},
        console());
    std::remove((directory + "/long").c_str());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "linetally: out of memory\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(ConsoleProcess, ACountLargerThanTheAddressSpaceIsWrittenOutAndPrintsTheSameRows) {
    if (address_sanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
    // Three million distinct lines take far more than the 120 MB of address space allowed:
    // the count goes to temporary files and comes back in the same rows.
    const std::string many = directory + "/many";
    ASSERT_EQ(run_process("/bin/sh", {"-c", "seq 1 3000000 > \"$0\"", many}, console()).status, 0);
    ProcessResult want = run_process(binary, {"--sort", "alpha", many}, console());
    // Only this run is limited; the one above is the same command without a limit and serves as
    // the reference.
    ProcessResult got = run_process("/bin/sh", {"-c", "ulimit -v 120000 && exec \"$0\" --sort alpha \"$1\"", binary, many},
                                    console());
    std::remove(many.c_str());
    ASSERT_EQ(want.status, 0);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, want.err);
    // Not EXPECT_EQ, which would print both texts on a mismatch: a row is 10 bytes plus the
    // number's digits, nearly 50 MB over three million rows.
    EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes of rows, not " << want.out.size();
}

}  // namespace
