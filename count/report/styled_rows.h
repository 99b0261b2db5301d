#pragma once
// Report rows in a RowStyle other than the plain text, written to a stream: formatted by hand
// into large blocks, slice by slice on several threads and written in order, as the plain
// rows are.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "count/report/row_formats.h"

struct CountEntry;

// ---- Running counts ----------------------------------------------------------------------
//
// The cumulative share of a row needs the counts of every row before it. They are summed once
// for every `running_stride` rows, so the running count of any row costs at most that many
// additions, and slices formatted on different threads each start from the right one.

constexpr std::size_t running_stride = 64;

// Element k: the counts of rows [0, k × running_stride) added up; one more than the strides.
std::vector<std::uint64_t> running_checkpoints(const std::vector<const CountEntry*>& rows, std::size_t threads);

// The counts of rows [0, i] added up.
std::uint64_t running_through(const std::vector<const CountEntry*>& rows,
                              const std::vector<std::uint64_t>& checkpoints, std::size_t i);

// ---- Writing -----------------------------------------------------------------------------

// What a styled report writes: its rows, their style, and (with cumulative shares) the
// checkpoints of running_checkpoints.
struct StyledRows {
    const std::vector<const CountEntry*>& rows;
    const RowStyle& style;
    const std::vector<std::uint64_t>& checkpoints;
};

// Writes the rows, each with its newline, to `stream`: on `threads` threads in slices of
// `slice_rows` rows when there are at least four slices, else on this thread. Returns 0, or
// the errno of the first write that failed. The stream is not flushed.
int write_styled_rows(std::FILE* stream, const StyledRows& styled, std::size_t slice_rows, std::size_t threads);
