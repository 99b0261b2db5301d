/*
 * Hands out a spilled report's rows by index from one merge kept open in SpilledRows between
 * calls; each call moves that shared cursor, so calls on one object must not overlap.
 */
#include "count/report/spilled_rows.h"

#include <new>

#include "count/report/rows.h"

SpilledRows::~SpilledRows() {
    for (std::unique_ptr<SpillFile>& file : files) {
        if (file) close_spill_file(*file);
    }
}

namespace {

bool note_fault(SpilledRows& spilled) {
    // An earlier fault is kept. Rows ending before the wanted index also lead here, and become EIO
    // when the merge holds no errno.
    if (!spilled.fault.error) {
        std::string directory = spilled.runs.empty() ? spill_directory() : spilled.runs[0].file->directory;
        spilled.fault = SpillFault{spilled.cursor.error ? spilled.cursor.error : EIO, true, directory};
    }
    return false;
}

}  // namespace

namespace {

bool append_row_at(SpilledRows& spilled, std::uint64_t index, const RowStyle& style, std::string& text) {
    // After row 5 cursor_next is 6: asking for 8 steps over 6 and 7, asking for 5 again merges
    // from row 0.
    if (!spilled.cursor_started || index < spilled.cursor_next) {
        start_row_merge(spilled.cursor, spilled.runs, spilled.order, spilled.buffer_bytes);
        spilled.cursor_next = 0;
        spilled.cursor_running = 0;
        spilled.cursor_started = true;
    }
    SpillRecord row;
    for (;;) {
        RunStep step = next_row(spilled.cursor, row);
        if (step != RunStep::record) return note_fault(spilled);
        // Rows stepped over are added too, so the running count covers rows 0 through index.
        spilled.cursor_running += row.count;
        if (spilled.cursor_next++ == index) break;
    }
    if (is_plain_text(style)) append_row(text, row.count, row.text.data(), row.text.size());
    else append_styled_row(text, style, StyledRow{row.count, spilled.cursor_running, row.text.data(), row.text.size()});
    return true;
}

}  // namespace

bool append_spilled_row(SpilledRows& spilled, std::uint64_t index, const RowStyle& style, std::string& text) {
    try {
        return append_row_at(spilled, index, style, text);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}
