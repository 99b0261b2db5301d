#pragma once
// The report of a count that was written out: each partition's rows sorted in report order in
// runs of a spill file, merged here into one stream of rows in report order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "count/engine/engine.h"

#include "count/report/report.h"

// Every mark_every-th row of a sorted run, the first among them: where it lies and how it
// sorts, so that a merge can start near any row of the report instead of at the beginning.
constexpr std::uint64_t mark_every = 64;
struct RunMark {
    std::uint64_t record = 0;  // its index in the run
    std::uint64_t offset = 0;  // of its first byte, from the run's start
    std::uint64_t count = 0;
    std::uint64_t prefix = 0;  // its text's first eight bytes, big-endian, zero-padded
};

// A run of rows in report order and its marks.
struct SortedRun {
    SpillRun run;
    std::vector<RunMark> marks;
};

// The first eight bytes of a text as a number that sorts as the bytes do (texts hold no NUL, so
// zeros after a shorter text keep the order).
std::uint64_t text_prefix(std::string_view text);

// Whether row a comes before row b: in count order the larger count first, then the text by
// unsigned bytes; in alpha order the text alone.
bool row_before(const SpillRecord& a, const SpillRecord& b, SortOrder order);

// A tree of losers over the runs' current rows: the first row in report order is at the top,
// and each row handed out costs one match per level. A row's count and its first eight bytes
// decide most matches without reading its text.
struct RowMerge {
    SortOrder order;
    std::vector<RunReader> readers;
    std::vector<SpillRecord> heads;     // each reader's current row
    std::vector<std::uint64_t> prefix;  // of each head's text, big-endian, zero-padded
    std::vector<bool> ended;            // the reader has no row left
    std::vector<std::size_t> losers;    // [0] the winner; [1, runs) the loser of each match
    bool taken = false;                 // the winner's row was handed out: it moves on next
    int error = 0;                      // a failed read of any run
};

// Starts merging the runs, each read through a buffer of `buffer_bytes`.
void start_row_merge(RowMerge& merge, const std::vector<PlacedRun>& runs, SortOrder order, std::size_t buffer_bytes);

// The next row in report order; its text stays valid until the next call. On a fault the
// errno is in merge.error.
RunStep next_row(RowMerge& merge, SpillRecord& row);
