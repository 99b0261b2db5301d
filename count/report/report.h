#pragma once
// The report as the front ends see it: the table's entries in report order, the rows a report
// prints with its summary in each output format and their reading back, the result record
// that holds them and the one place that prints it. Never includes X.
#include <cstdint>
#include <vector>

#include "count/engine/engine.h"
#include "count/report/row_formats.h"
#include "count/report/row_reading.h"
#include "count/report/rows.h"
#include "count/report/run_result.h"

// ---- Report order --------------------------------------------------------------------------

enum class SortOrder { count, alpha };

// Every entry in report order: count (larger first, then text ascending by unsigned bytes)
// or alpha (text alone). Returns false, leaving `entries` empty, when memory runs out.
bool sorted_entries(SortOrder order, std::vector<const CountEntry*>& entries);

// The entries the report prints, in order: those whose count, as unsigned 32-bit, is at
// least `min_count` as unsigned 32-bit, and no more than `limit` of them (negative: no limit).
std::vector<const CountEntry*> select_rows(std::vector<const CountEntry*> sorted, std::int32_t min_count,
                                           std::int32_t limit);

// ---- The report of the counted table -------------------------------------------------------

// What a report shows of the counted table: the order and which rows.
struct ReportSettings {
    std::int32_t limit = -1;     // negative: no limit
    std::int32_t min_count = 1;
    SortOrder order = SortOrder::count;
    RowFormat format = RowFormat::text;  // TSV and CSV rows come under a header line
    bool percent = false;                // each row's share of the summary's total
    bool cumulative = false;             // the running share down the rows
};

// Adds the rows and the summary of the counted table to `result`, so every way of filling the
// table prints the same report. Returns false, with out empty and "linetally: out of memory"
// with status 1, when memory runs out.
// A count that was written out to temporary files is read back for it, calling `progress`
// meanwhile; a temporary file that cannot be read or written gives out empty, the fault's
// message ("linetally: cannot read temporary data in DIR: ...") and status 1.
bool report_table(const ReportSettings& settings, RunResult& result);
bool report_table(const ReportSettings& settings, const ProgressHook& progress, RunResult& result);

// The same for a count that was written out (table_written_out()).
bool report_written_table(const ReportSettings& settings, const ProgressHook& progress, RunResult& result);
