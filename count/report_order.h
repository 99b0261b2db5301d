#pragma once
// The report order's one tuning knob, exposed for its tests.
#include <cstddef>

// Tables with at least this many entries are sorted on several threads (sorted in pieces,
// then merged); smaller ones on the calling thread, where starting threads would cost more
// than it saves.
constexpr std::size_t parallel_sort_default_threshold = std::size_t{1} << 16;

// Sets the threshold; tests force it low to take the parallel path on small tables.
void set_parallel_sort_threshold(std::size_t entries);
