// Reports whose row texts end in CR: a line keeps the CRs before its NUL, so its report row
// ends in them, and merging such reports prints exactly what counting the lines together does,
// on one thread and on several, from FILEs and from standard input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using Arguments = std::vector<std::string>;
using namespace std::string_literals;

const std::string binary = LINETALLY_BIN;

ProcessOptions console(const std::string& threads, std::string input = "") {
    ProcessOptions options;
    options.input = std::move(input);
    options.env["DISPLAY"] = std::nullopt;
    options.env["LINETALLY_THREADS"] = threads;
    return options;
}

Arguments joined(Arguments a, const Arguments& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class MergeCr : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(directory.path.empty()); }

    std::string write_file(const std::string& bytes) {
        return directory.write("file" + std::to_string(files_written++), bytes);
    }
    std::vector<std::string> reports_of(const std::vector<std::string>& originals, bool fold) {
        std::vector<std::string> reports;
        for (const std::string& original : originals) {
            Arguments arguments = fold ? Arguments{"--ignore-case"} : Arguments{};
            ProcessResult r = run_process(binary, joined(arguments, {write_file(original)}), console("1"));
            EXPECT_EQ(r.status, 0) << r.err;
            reports.push_back(r.out);
        }
        return reports;
    }

    // The merge of the originals' reports, from FILEs, from a pipe and as a tree, against the
    // count of all the originals on one thread.
    void expect_merge_is_count(const std::vector<std::string>& originals, const Arguments& options,
                               const std::vector<std::string>& thread_counts) {
        std::string all;
        for (const std::string& original : originals) all += original;
        ProcessResult wanted = run_process(binary, options, console("1", all));
        ASSERT_EQ(wanted.status, 0) << wanted.err;
        bool fold = !options.empty() && options[0] == "--ignore-case";
        std::vector<std::string> reports = reports_of(originals, fold);
        std::vector<std::string> paths;
        std::string joined_reports;
        for (const std::string& report : reports) {
            paths.push_back(write_file(report));
            joined_reports += report;
        }
        Arguments merge = joined({"--logic", "merge"}, options);
        Arguments plain = fold ? Arguments{"--logic", "merge", "--ignore-case"} : Arguments{"--logic", "merge"};
        for (const std::string& threads : thread_counts) {
            SCOPED_TRACE("threads " + threads);
            ProcessResult from_files = run_process(binary, joined(merge, paths), console(threads));
            EXPECT_EQ(from_files.out, wanted.out);
            EXPECT_EQ(from_files.err, wanted.err);
            EXPECT_EQ(from_files.status, 0);
            ProcessResult from_pipe = run_process(binary, merge, console(threads, joined_reports));
            EXPECT_EQ(from_pipe.out, wanted.out);
            EXPECT_EQ(from_pipe.err, wanted.err);
            ProcessResult first = run_process(binary, joined(plain, {paths.front()}), console(threads));
            ProcessResult rest = run_process(binary, joined(plain, {paths.begin() + 1, paths.end()}), console(threads));
            ProcessResult tree = run_process(binary, joined(merge, {write_file(first.out), write_file(rest.out)}),
                                             console(threads));
            EXPECT_EQ(tree.out, wanted.out);
            EXPECT_EQ(tree.err, wanted.err);
        }
    }

    TempDir directory;
    std::size_t files_written = 0;
};

TEST_F(MergeCr, TextsEndingInCrMergeAsTheirLinesCount) {
    const std::vector<std::string> originals = {
        "ab\r\0x\nab\nab\r\r\0\n"s,
        "ab\r\0y\r\n\r\0\nAB\r\0\nab\r\n"s,
        "\r\r\0\n\r\0\nab\r\0"s,  // the last line without its LF
    };
    const std::vector<Arguments> option_sets = {
        {}, {"--ignore-case"}, {"--sort", "alpha"}, {"--ignore-case", "--sort", "alpha", "-n", "3"}, {"--min-count=2"}};
    for (const Arguments& options : option_sets) {
        SCOPED_TRACE(::testing::PrintToString(options));
        expect_merge_is_count(originals, options, {"1", "4"});
    }
    ProcessResult merged = run_process(binary, {"--logic", "merge", "--sort", "alpha"},
                                       console("1", "      2  ab\r\n      1  ab\r\r\n      3  ab\r\n"));
    EXPECT_EQ(merged.out, "      5  ab\r\n      1  ab\r\r\n");
    EXPECT_EQ(merged.err, "linetally: 2 distinct line(s) in 6 total line(s)\n");
}

// Reports of several MB, so the helpers merge them, with CR-ended texts at every place: the
// seams of their chunks fall between and inside such rows.
TEST_F(MergeCr, LargeReportsWithCrEndedTextsMergeOnEveryThreadCount) {
    std::mt19937 random(2211);
    std::vector<std::string> originals(3);
    for (std::string& original : originals) {
        while (original.size() < (7u << 19)) {
            std::string word = (random() % 2 ? "Key" : "key") + std::to_string(random() % 400000);
            switch (random() % 4) {
                case 0: original += word + std::string(1 + random() % 3, '\r') + '\0' + "tail\n"; break;
                case 1: original += word + "\r\n"; break;
                case 2: original += word + "\r\rx\n"; break;
                default: original += word + "\n"; break;
            }
        }
    }
    expect_merge_is_count(originals, {}, {"1", "3", "8"});
    expect_merge_is_count(originals, {"--ignore-case", "--sort", "alpha"}, {"5"});
}

}  // namespace
