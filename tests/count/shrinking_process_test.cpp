// A file truncated while the real program counts it, at several delays and thread counts, from
// a FILE and from standard input redirected from it: every row is a line of the file, and the
// counts are those of its first lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/count/numbered_lines.h"
#include "tests/support/process.h"

namespace {

const std::string binary = LINETALLY_BIN;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(ShrinkingProcess, AFileTruncatedDuringTheCountGivesTheRowsOfItsFirstLines) {
    const std::size_t lines = 1500000;  // 25 MB
    const std::string bytes = numbered_lines(lines);
    char name[] = "/tmp/linetally-truncated-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = name;
    struct Case {
        const char* threads;
        int delay_ms;
        off_t cut_to;  // 0, or inside a line
        bool from_stdin;
    };
    const off_t inside = static_cast<off_t>(numbered_line_bytes * (lines / 3) + 6);
    const Case cases[] = {
        {"1", 20, 0, false},  {"1", 60, inside, true},  {"3", 0, inside, false}, {"3", 30, 0, true},
        {"16", 10, 0, false}, {"16", 40, inside, true}, {"64", 5, inside, false}, {"64", 50, 0, true},
        {"64", 80, 0, false}, {"16", 120, inside, false}, {"3", 90, inside, true}, {"1", 5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.threads) + " threads, cut to " + std::to_string(c.cut_to) + " after " +
                     std::to_string(c.delay_ms) + " ms" + (c.from_stdin ? ", standard input" : ""));
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        ASSERT_EQ(std::fclose(file), 0);
        ProcessOptions options;
        options.env["DISPLAY"] = std::nullopt;
        options.env["LINETALLY_THREADS"] = c.threads;
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
            EXPECT_EQ(truncate(path.c_str(), c.cut_to), 0);
        });
        ProcessResult r = c.from_stdin
                              ? run_process("/bin/sh", {"-c", "exec \"$0\" < \"$1\"", binary, path}, options)
                              : run_process(binary, {path}, options);
        cutter.join();
        ASSERT_EQ(r.status, 0) << r.err;
        // Cut before the count began, the file simply ends in the cut line, without its LF.
        ProcessResult whole_cut_file = run_process(binary, {path}, options);
        if (r.out == whole_cut_file.out && r.err == whole_cut_file.err) continue;
        std::vector<std::string> summary = split_lines(r.err);
        ASSERT_EQ(summary.size(), 1u) << r.err;
        expect_rows_of_a_prefix(split_lines(r.out), summary[0], lines);
        if (HasFailure()) break;
    }
    std::remove(path.c_str());
}

// The same for a report that a merge reads: a row cut short would still look like a row, with
// a shorter text, so the merge must stop at the last whole row it read.
TEST(ShrinkingProcess, AReportTruncatedDuringAMergeGivesTheRowsOfItsFirstRows) {
    const std::size_t lines = 1500000;
    char name[] = "/tmp/linetally-truncated-report-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = name;
    ProcessOptions one_thread;
    one_thread.env["DISPLAY"] = std::nullopt;
    one_thread.env["LINETALLY_THREADS"] = "1";
    one_thread.input = numbered_lines(lines);
    const std::string report = run_process(binary, {"--sort", "alpha"}, one_thread).out;  // "      2  line-..." in order
    ASSERT_EQ(report.size(), lines / 2 * 26);
    struct Case {
        const char* threads;
        int delay_ms;
        off_t cut_to;
    };
    const off_t inside = static_cast<off_t>(26 * (lines / 8) + 13);
    const Case cases[] = {{"1", 10, inside}, {"4", 5, inside}, {"4", 30, 0}, {"16", 15, inside}, {"16", 40, inside}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.threads) + " threads, cut to " + std::to_string(c.cut_to) + " after " +
                     std::to_string(c.delay_ms) + " ms");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(report.data(), 1, report.size(), file), report.size());
        ASSERT_EQ(std::fclose(file), 0);
        ProcessOptions options;
        options.env["DISPLAY"] = std::nullopt;
        options.env["LINETALLY_THREADS"] = c.threads;
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
            EXPECT_EQ(truncate(path.c_str(), c.cut_to), 0);
        });
        ProcessResult r = run_process(binary, {"--logic", "merge", path}, options);
        cutter.join();
        ProcessResult whole_cut_file = run_process(binary, {"--logic", "merge", path}, options);
        if (r.out == whole_cut_file.out && r.err == whole_cut_file.err && r.status == whole_cut_file.status) continue;
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> summary = split_lines(r.err);
        ASSERT_EQ(summary.size(), 1u) << r.err;
        std::size_t merged = expect_rows_of_a_prefix(split_lines(r.out), summary[0], lines);
        EXPECT_EQ(merged % 2, 0u) << "a row's count is 2";
        if (HasFailure()) break;
    }
    std::remove(path.c_str());
}

}  // namespace
