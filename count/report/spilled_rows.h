#pragma once
// The rows of a report whose count was written out: each partition's rows sorted in report
// order in runs of spill files, merged into report order whenever they are read, so a report of
// more rows than the memory budget holds is printed without ever being in memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "count/engine/engine.h"
#include "count/report/row_formats.h"
#include "count/report/spill_merge.h"

struct SpilledRows {
    std::vector<std::unique_ptr<SpillFile>> files;  // closed when the rows go
    std::vector<PlacedRun> runs;                    // in those files
    std::vector<std::vector<RunMark>> marks;        // of each run
    std::size_t threads = 1;                        // that may merge parts of the rows at once
    SortOrder order = SortOrder::count;
    std::uint64_t rows = 0;                         // the rows the report prints, all runs together
    std::size_t buffer_bytes = spill_buffer_bytes;  // each run's read buffer while merging

    // Reading the rows one at a time (spilled_row): the merge and the index of its next row.
    RowMerge cursor;
    std::uint64_t cursor_next = 0;
    std::uint64_t cursor_running = 0;  // the counts of the rows it gave, added up
    bool cursor_started = false;

    SpillFault fault;  // the first failed read, for the caller to report

    SpilledRows() = default;
    SpilledRows(const SpilledRows&) = delete;
    SpilledRows& operator=(const SpilledRows&) = delete;
    ~SpilledRows();
};

// Calls put(count, text, length) for each of the first `rows` rows in report order. False when a
// read fails (the fault is kept in `spilled`).
template <typename Put>
bool for_each_spilled_row(SpilledRows& spilled, std::uint64_t rows, Put put) {
    RowMerge merge;
    start_row_merge(merge, spilled.runs, spilled.order, spilled.buffer_bytes);
    SpillRecord row;
    for (std::uint64_t i = 0; i < rows; ++i) {
        RunStep step = next_row(merge, row);
        if (step == RunStep::end) break;
        if (step == RunStep::fault) {
            spilled.fault = SpillFault{merge.error, true, spilled.runs.empty() ? "" : spilled.runs[0].file->directory};
            return false;
        }
        put(row.count, row.text.data(), row.text.size());
    }
    return true;
}

// Appends row `index` (formatted as the report prints it) to `text`. Reading the rows in order
// costs one merge step each; going back starts the merge again. False on a read fault, which is
// kept in `spilled`.
bool append_spilled_row(SpilledRows& spilled, std::uint64_t index, const RowStyle& style, std::string& text);

// Writes the first `rows` rows in `style`, each followed by a line feed, through `write` in
// order. Many plain rows are merged part by part on several threads, each part from marks near
// its first row, and written in order. False on a read fault (kept in `spilled`).
bool write_spilled_rows(SpilledRows& spilled, std::uint64_t rows, const RowStyle& style,
                        const std::function<void(const char*, std::size_t)>& write);
