// The engine's progress hook: when it is called, with what, and that it changes no count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "count/engine/count_table.h"
#include "count/engine/progress.h"
#include "count/report/report.h"

namespace {

TEST(Progress, BytesLeftInFileCountFromTheCurrentOffsetAndAreZeroForAPipe) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite("0123456789abcdef", 1, 16, file), 16u);
    // The descriptor sees only what has left the stdio buffer; without the flush the 16 bytes
    // could still be missing from the file's size.
    std::fflush(file);
    int fd = fileno(file);
    EXPECT_EQ(lseek(fd, 10, SEEK_SET), 10);
    EXPECT_EQ(bytes_left_in_file(fd), 6u);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 16);
    EXPECT_EQ(bytes_left_in_file(fd), 0u);
    std::fclose(file);

    // The write end stays open and nothing is written, so the call must answer 0 without waiting
    // for data.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(bytes_left_in_file(ends[0]), 0u);
    close(ends[0]);
    close(ends[1]);
}

// A pipe that pauses longer than the interval: the hook is called during the pause, on this
// thread, with figures that only grow, and the table is what the lines give.
TEST(Progress, ASlowPipeKeepsCallingTheHookAndCountsExactly) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([fd = ends[1]] {
        const std::string first = "b\na\r\nb\n";
        EXPECT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        // The pause spans four intervals, so the hook falls due while the reader has no new bytes.
        std::this_thread::sleep_for(4 * progress_interval);
        EXPECT_EQ(write(fd, "a\nc", 3), 3);
        close(fd);
    });
    std::FILE* stream = fdopen(ends[0], "r");
    ASSERT_NE(stream, nullptr);
    std::vector<CountProgress> seen;
    std::thread::id caller = std::this_thread::get_id();
    // The hook appends to the vector without a lock, which is sound only because it runs on the
    // thread that called read_lines.
    ProgressHook hook = [&](const CountProgress& figures) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back(figures);
    };
    reset_table();
    EXPECT_EQ(read_lines(stream, false, hook), 0);
    writer.join();
    std::fclose(stream);

    // The 7 and 3 bytes hold the lines b, a, b, a and c. "a\r\n" and "a\n" count as one text, and
    // the final c counts without an LF: 5 lines, 3 distinct.
    EXPECT_EQ(table_total(), 5u);
    EXPECT_EQ(table_distinct(), 3u);
    EXPECT_EQ(count_of("a"), 2u);
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].bytes_total, 0u);
        EXPECT_LE(seen[i].bytes_read, 10u);
        EXPECT_LE(seen[i].lines, 5u);
        if (i > 0) {
            EXPECT_GE(seen[i].bytes_read, seen[i - 1].bytes_read);
            // Time must advance strictly between calls, while the bytes may stay equal during the
            // pause.
            EXPECT_GT(seen[i].seconds, seen[i - 1].seconds);
        }
    }
}

TEST(CountedLines, AddTheirCountsKeepTheFirstSpellingAndRefuseToPass64Bits) {
    reset_table();
    EXPECT_TRUE(add_counted_line("Apple", 5, 3, true));
    EXPECT_TRUE(add_counted_line("apple", 5, 4, true));
    EXPECT_TRUE(add_counted_line("pear", 4, UINT64_MAX - 8, false));
    // Pear's own count would still fit at UINT64_MAX - 6; it is the total, already 7 + (UINT64_MAX
    // - 8) = UINT64_MAX - 1, that 2 more would wrap. The refused call must leave that total as it
    // was.
    EXPECT_FALSE(add_counted_line("pear", 4, 2, false));
    EXPECT_EQ(count_of("apple"), 7u);
    EXPECT_EQ(table_total(), UINT64_MAX - 1);
    EXPECT_EQ(table_distinct(), 2u);
    std::vector<const CountEntry*> entries;
    ASSERT_TRUE(sorted_entries(SortOrder::alpha, entries));
    EXPECT_STREQ(entry_text(*entries[0]), "Apple");  // the first spelling stays
}

}  // namespace
