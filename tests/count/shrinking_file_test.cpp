// A file that shrinks while it is counted, cut from the progress hook while the helpers read
// it: at every thread count, from a FILE and from standard input redirected from it, the
// report is that of the file's first lines, and no row joins or cuts lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "count/front/console.h"
#include "count/engine/count_table.h"
#include "count/report/report.h"
#include "count/engine/parallel_reader.h"
#include "tests/count/numbered_lines.h"
#include "tests/count/parallel_support.h"

namespace {

class ShrinkingFile : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/linetally-shrinking-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override {
        parallel_tuning = ParallelTuning{};
        unsetenv("LINETALLY_THREADS");
        std::remove(path.c_str());
    }
    void write_lines(std::size_t lines) {
        std::string bytes = numbered_lines(lines);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        ASSERT_EQ(std::fclose(file), 0);
    }
    // Counts the file, cutting it shorter at each call of the hook, each time inside a line:
    // to three quarters, a half, a quarter, an eighth and then nothing.
    RunResult count_while_cutting(bool from_stdin, std::size_t lines, int& cuts,
                                const std::vector<std::string>& options = {}) {
        const double steps[] = {0.75, 0.5, 0.25, 0.125, 0};
        cuts = 0;
        ProgressHook cut = [&](const CountProgress&) {
            if (cuts == static_cast<int>(std::size(steps))) return;
            auto line = static_cast<std::size_t>(static_cast<double>(lines) * steps[static_cast<std::size_t>(cuts)]);
            off_t size = line == 0 ? 0 : static_cast<off_t>(line * numbered_line_bytes + 1 + static_cast<std::size_t>(cuts));
            EXPECT_EQ(truncate(path.c_str(), size), 0);
            ++cuts;
        };
        RunResult result;
        if (!from_stdin) {
            std::vector<std::string> arguments = options;
            arguments.push_back(path);
            run_app(result, arguments, cut);
            return result;
        }
        int saved = dup(0);
        int fd = open(path.c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
        clearerr(stdin);
        run_app(result, options, cut);
        dup2(saved, 0);
        close(saved);
        clearerr(stdin);
        return result;
    }
    std::string path;
};

// The same with a key option: every whole line matches, and so would the cut-off start of one.
const std::vector<std::vector<std::string>> ways_of_counting = {{}, {"--match", "^"}};

TEST_F(ShrinkingFile, ACountOfAFileCutUnderItIsTheCountOfItsFirstLines) {
    const std::size_t lines = 600000;  // 10 MB, read in chunks of 2 KB: the cuts land mid-count
    parallel_tuning.chunk_bytes = 2048;
    parallel_tuning.least_parallel_bytes = 0;
    int cut_mid_count = 0;
    for (const std::vector<std::string>& options : ways_of_counting) {
        for (std::size_t threads : {1u, 2u, 5u, 16u}) {
            for (bool from_stdin : {false, true}) {
                SCOPED_TRACE(std::to_string(threads) + (from_stdin ? " threads, standard input" : " threads, FILE") +
                             (options.empty() ? "" : ", --match"));
                write_lines(lines);
                set_threads(threads);
                int cuts = 0;
                RunResult result = count_while_cutting(from_stdin, lines, cuts, options);
                ASSERT_EQ(result.status, 0);
                ASSERT_EQ(result.err.size(), 1u);
                std::vector<std::string> rows(result.out.begin(), result.out.end());
                std::size_t counted = expect_rows_of_a_prefix(rows, result.err[0], lines);
                if (cuts > 0 && counted < lines) ++cut_mid_count;
                if (cuts == 0) {
                    EXPECT_EQ(counted, lines) << "not cut: the whole file";
                }
            }
        }
    }
    std::printf("cut during the count in %d of 16 runs\n", cut_mid_count);
}

}  // namespace
