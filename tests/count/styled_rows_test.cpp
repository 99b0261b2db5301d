// Styled reports written to a real file on one thread and on several: the bytes are the rows
// one after the other as append_styled_row makes them, with running counts summed row by row.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "count/report/report.h"
#include "count/report/styled_rows.h"

namespace {

// A seeded table: ties, texts with bytes of every kind, a few texts past the slices' budget.
std::vector<const CountEntry*> seeded_rows(unsigned seed, std::size_t entries, SortOrder order) {
    std::mt19937_64 random(seed);
    static const char alphabet[] = {'a', 'b', ',', '"', '\\', '\t', '\r', '\x01', '\xc3', '\xa9', '\xff', ' '};
    // The table is shared by the whole process, so each call starts it afresh. The returned
    // pointers refer to its entries: finish with one set of rows before making the next.
    reset_table();
    for (std::size_t n = 0; n < entries; ++n) {
        std::string text(1, 'r');
        // The row number makes each text distinct, because no tail byte is a digit or the letter
        // r. No two lines therefore merge into one entry.
        text += std::to_string(n);
        // Rows 5, 102, 199 and so on get the long tail, which makes 8 of them in a table of 700.
        std::size_t tail = n % 97 == 5 ? 300000 : random() % 40;
        for (std::size_t k = 0; k < tail; ++k) text += alphabet[random() % sizeof alphabet];
        // About a quarter of the counts go up to 2^44 and the rest are 1 to 5, which gives the
        // ties. Even 5000 of the largest sum to less than 2^57, so running totals cannot overflow.
        std::uint64_t count = 1 + (random() % 4 == 0 ? random() >> 20 : random() % 5);
        EXPECT_TRUE(add_counted_line(text.data(), text.size(), count, false));
    }
    std::vector<const CountEntry*> sorted;
    EXPECT_TRUE(sorted_entries(order, sorted));
    return select_rows(std::move(sorted), 1, -1);
}

std::string expected_bytes(const std::vector<const CountEntry*>& rows, const RowStyle& style) {
    std::string bytes;
    std::uint64_t running = 0;
    for (const CountEntry* entry : rows) {
        // The count is added before the row is made, so a row's running count includes the row
        // itself.
        running += entry->count;
        append_styled_row(bytes, style, StyledRow{entry->count, running, entry_text(*entry), entry_length(*entry)});
        bytes += '\n';
    }
    return bytes;
}

std::string written_bytes(const StyledRows& styled, std::size_t slice_rows, std::size_t threads) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(write_styled_rows(file, styled, slice_rows, threads), 0);
    // The position after writing serves as the length, so it has to be taken before the rewind.
    std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

TEST(StyledRows, RunningCountsFromCheckpointsAreTheSumsRowByRow) {
    for (std::size_t entries : {0u, 1u, 63u, 64u, 65u, 5000u}) {
        std::vector<const CountEntry*> rows = seeded_rows(31, entries, SortOrder::count);
        for (std::size_t threads : {1u, 3u}) {
            std::vector<std::uint64_t> checkpoints = running_checkpoints(rows, threads);
            std::uint64_t running = 0;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                running += rows[i]->count;
                ASSERT_EQ(running_through(rows, checkpoints, i), running) << entries << " rows, row " << i;
            }
            // The last checkpoint is the grand total. This holds for zero rows too, so the vector
            // must have an element even then.
            EXPECT_EQ(checkpoints.back(), running);
        }
    }
}

TEST(StyledRows, EveryFormatOnSeveralThreadsWritesWhatOneRowAtATimeMakes) {
    const RowFormat formats[] = {RowFormat::text, RowFormat::tsv, RowFormat::csv, RowFormat::jsonl};
    std::size_t style_index = 0;
    for (SortOrder order : {SortOrder::count, SortOrder::alpha}) {
        std::vector<const CountEntry*> rows = seeded_rows(order == SortOrder::count ? 32 : 33, 700, order);
        // Checkpoints made on two threads serve every thread count below, as their values must not
        // depend on how many threads computed them.
        std::vector<std::uint64_t> checkpoints = running_checkpoints(rows, 2);
        for (RowFormat format : formats) {
            ++style_index;
            // The two flags follow the index at different periods, so all four combinations occur
            // over the eight styles: style 3 has both off, style 4 both on and style 6 just the
            // first.
            RowStyle style{format, style_index % 2 == 0, style_index % 3 != 0, table_total()};
            std::string expected = expected_bytes(rows, style);
            StyledRows styled{rows, style, checkpoints};
            for (std::size_t threads : {1u, 2u, 3u, 8u}) {
                // For 700 rows these sizes ask for one row per slice, for 100 slices of 7, and for
                // more rows than there are.
                for (std::size_t slice_rows : {1u, 7u, 4096u}) {
                    ASSERT_EQ(written_bytes(styled, slice_rows, threads), expected)
                        << "format " << static_cast<int>(format) << ", " << threads << " threads, slices of "
                        << slice_rows;
                }
            }
        }
    }
}

TEST(StyledRows, AFailedWriteIsReported) {
    std::vector<const CountEntry*> rows = seeded_rows(34, 50, SortOrder::count);
    std::vector<std::uint64_t> checkpoints;
    RowStyle style{RowFormat::jsonl, false, false, table_total()};
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without a buffer each write reaches the device at once, so the error arises inside
    // write_styled_rows and not later in fclose. The mode has to be set before the stream is used.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(write_styled_rows(full, StyledRows{rows, style, checkpoints}, 3, 3), ENOSPC);
    std::fclose(full);
}

}  // namespace
