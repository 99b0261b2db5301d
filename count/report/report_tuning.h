#pragma once
// The report's two tuning knobs, exposed for its tests.
#include <cstddef>

// Tables with at least this many entries are sorted on several threads (sorted in pieces,
// then merged); smaller ones on the calling thread, where starting threads would cost more
// than it saves.
constexpr std::size_t parallel_sort_default_threshold = std::size_t{1} << 16;

// Rows are formatted in slices of this many; a report of at least four slices is formatted
// on several threads, slice by slice, and written in order by the calling thread.
constexpr std::size_t row_slice_default_rows = std::size_t{1} << 12;

// Tests set these low to take the parallel paths on small tables (0 counts as 1).
void set_parallel_sort_threshold(std::size_t entries);
void set_row_slice_rows(std::size_t rows);
