// The real program on an input large enough for helper threads: every thread count and every
// way in (a FILE, a pipe, standard input redirected from a file, also from an offset inside
// it) prints what one thread prints.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

const std::string binary = LINETALLY_BIN;

// About 12 MB of repeated, folded, CR-ended, NUL-holding, empty and unique lines, no final LF.
std::string large_input() {
    std::mt19937 random(12);
    std::string input;
    while (input.size() < (12u << 20)) {
        auto kind = static_cast<unsigned>(random() % 10);
        if (kind < 5) input += (random() % 2 ? "Word" : "word") + std::to_string(random() % 5000);
        else if (kind < 6) input += "";
        else if (kind < 7) input += "cr" + std::string(1 + random() % 3, '\r');
        else if (kind < 8) input += std::string("nul") + '\0' + std::to_string(random() % 9);
        else input += "unique " + std::to_string(random());
        input += random() % 4 ? "\n" : "\r\n";
    }
    return input + "last";
}

ProcessResult run(const std::string& threads, const std::vector<std::string>& args, std::string input = "") {
    ProcessOptions options;
    options.input = std::move(input);
    options.env["DISPLAY"] = std::nullopt;
    options.env["LINETALLY_THREADS"] = threads;
    return run_process(binary, args, options);
}

// A shell command line, with the same environment.
ProcessResult run_shell(const std::string& threads, const std::vector<std::string>& args) {
    ProcessOptions options;
    options.env["DISPLAY"] = std::nullopt;
    options.env["LINETALLY_THREADS"] = threads;
    return run_process("/bin/bash", args, options);
}

void expect_same(const ProcessResult& got, const ProcessResult& want) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.err, want.err);
    EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes of rows, not " << want.out.size();
}

TEST(ParallelProcess, EveryThreadCountAndEveryWayInPrintsWhatOneThreadPrints) {
    char name[] = "/tmp/linetally-parallel-process-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::string input = large_input();
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    const std::string path = name;
    const std::string skip = std::to_string(input.size() / 2 + 3);
    // head -c reads exactly its bytes from a regular file, so the program starts at that offset.
    const std::string from_offset = "{ head -c \"$1\" > /dev/null; exec \"$2\" --ignore-case; } < \"$3\"";

    ProcessResult whole = run("1", {"--ignore-case", path});
    ProcessResult tail = run_shell("1", {"-c", from_offset, "-", skip, binary, path});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(tail.status, 0) << tail.err;
    EXPECT_NE(tail.err, whole.err);
    for (const std::string threads : {"2", "3", "8"}) {
        SCOPED_TRACE(threads + " threads");
        expect_same(run(threads, {"--ignore-case", path}), whole);
        expect_same(run(threads, {"--logic", "run", "--ignore-case"}, input), whole);
        expect_same(run_shell(threads, {"-c", "exec \"$1\" --ignore-case < \"$2\"", "-", binary, path}), whole);
        expect_same(run_shell(threads, {"-c", from_offset, "-", skip, binary, path}), tail);
    }
    std::remove(name);
}

std::string write_temp(const std::string& bytes) {
    char name[] = "/tmp/linetally-parallel-process-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return name;
}

// Reports of several MB merged by the real program at every thread count, from FILEs, a pipe
// and redirected standard input, also with a faulty row and a count past 64 bits near their
// ends: what one thread prints.
TEST(ParallelProcess, MergingOnEveryThreadCountPrintsWhatOneThreadPrints) {
    std::string source = write_temp(large_input());
    std::string plain = run("1", {source}).out;
    std::string folded = run("1", {"--ignore-case", source}).out;
    ASSERT_GT(plain.size(), 4u << 20);
    std::string faulty = plain;
    faulty.insert(faulty.rfind('\n', faulty.size() - 2) + 1, std::string("      1  NUL at the end\0\n", 25));
    std::string too_many = plain;
    too_many.insert(too_many.size() - 1000, "\n18446744073709551615  too many");
    std::vector<std::string> paths;
    for (const std::string& report : {plain, folded, faulty, too_many, plain + folded + plain})
        paths.push_back(write_temp(report));
    struct Merge {
        std::vector<std::string> arguments;
        int status;
    };
    const Merge merges[] = {
        {{"--logic", "merge", "--ignore-case", paths[0], paths[1], paths[0]}, 0},
        {{"--logic", "merge", "--sort", "alpha", paths[1], paths[2]}, 1},
        {{"--logic", "merge", paths[0], paths[3]}, 1},
    };
    const std::string redirected = "exec \"$1\" --logic merge --ignore-case < \"$2\"";
    for (const std::string threads : {"1", "2", "3", "8"}) {
        SCOPED_TRACE(threads + " threads");
        for (const Merge& merge : merges) {
            ProcessResult want = run("1", merge.arguments);
            EXPECT_EQ(want.status, merge.status) << want.err;
            expect_same(run(threads, merge.arguments), want);
        }
        ProcessResult want = run("1", {"--logic", "merge", "--ignore-case", paths[4]});
        ASSERT_EQ(want.status, 0) << want.err;
        expect_same(run(threads, {"--logic", "merge", "--ignore-case"}, plain + folded + plain), want);
        expect_same(run_shell(threads, {"-c", redirected, "-", binary, paths[4]}), want);
        ProcessResult faulty_want = run("1", {"--logic", "merge"}, plain + faulty);
        EXPECT_EQ(faulty_want.status, 1);
        expect_same(run(threads, {"--logic", "merge"}, plain + faulty), faulty_want);
    }
    for (const std::string& path : paths) std::remove(path.c_str());
    std::remove(source.c_str());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Under a limit on the address space the helpers share a few malloc arenas instead of one each:
// counting and merging at every thread count still print what one thread prints unlimited.
TEST(ParallelProcess, UnderAnAddressSpaceLimitEveryThreadCountPrintsWhatOneThreadPrints) {
    if (sanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
    std::string source = write_temp(large_input());
    std::string report = write_temp(run("1", {source}).out);
    const std::string limited = "ulimit -v 400000 && exec \"$@\"";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--ignore-case", source}, {"--sort", "alpha", source},
          {"--logic", "merge", report, report}}) {
        ProcessResult want = run("1", arguments);
        ASSERT_EQ(want.status, 0) << want.err;
        for (const std::string threads : {"2", "3", "8", "64"}) {
            SCOPED_TRACE(threads + " threads");
            std::vector<std::string> shell{"-c", limited, "-", binary};
            shell.insert(shell.end(), arguments.begin(), arguments.end());
            expect_same(run_shell(threads, shell), want);
        }
    }
    std::remove(report.c_str());
    std::remove(source.c_str());
}

}  // namespace
