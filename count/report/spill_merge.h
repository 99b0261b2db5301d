#pragma once
// The report of a count that was written out: each partition's rows sorted in report order in
// runs of a spill file, merged here into one stream of rows in report order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "count/engine/engine.h"

#include "count/report/report.h"

// Whether row a comes before row b: in count order the larger count first, then the text by
// unsigned bytes; in alpha order the text alone.
bool row_before(const SpillRecord& a, const SpillRecord& b, SortOrder order);

struct RowMerge {
    SortOrder order;
    std::vector<RunReader> readers;
    std::vector<SpillRecord> heads;  // each reader's current row
    std::vector<std::size_t> heap;   // readers with a row, the first row's reader on top
    std::size_t taken = SIZE_MAX;    // the reader whose row was handed out last: it moves on next
    int error = 0;                   // a failed read of any run
};

// Starts merging the runs, each read through a buffer of `buffer_bytes`.
void start_row_merge(RowMerge& merge, const std::vector<PlacedRun>& runs, SortOrder order, std::size_t buffer_bytes);

// The next row in report order; its text stays valid until the next call. On a fault the
// errno is in merge.error.
RunStep next_row(RowMerge& merge, SpillRecord& row);
