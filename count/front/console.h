#pragma once
// The console front end: application options, FILE or standard input, the report.
#include <cstdint>
#include <string>
#include <vector>

#include "count/engine/count_table.h"
#include "count/engine/progress.h"
#include "count/report/run_result.h"

// Fills `result` (replacing what it held) with the rows, the summary and the status.
void run_app(RunResult& result, const std::vector<std::string>& arguments);

// The same, with `progress` called while the input is counted (see count/progress.h).
void run_app(RunResult& result, const std::vector<std::string>& arguments, const ProgressHook& progress);

// What a report shows of the counted table: the order and which rows.
struct ReportSettings {
    std::int32_t limit = -1;     // negative: no limit
    std::int32_t min_count = 1;
    SortOrder order = SortOrder::count;
};

// Adds the rows and the summary of the counted table to `result` exactly as run_app reports a
// count, so other ways of filling the table print the same report. Returns false, with out
// empty and "linetally: out of memory" with status 1, when memory runs out.
bool report_table(const ReportSettings& report_settings, RunResult& result);

// ---- Helpers of the report, exposed for their tests ----------------------------------------

// An option value read as a decimal number: leading blanks, an optional sign, then digits up
// to the first other character; no digits read as 0. Values beyond the signed 32-bit range
// saturate to its ends.
std::int32_t read_number(const std::string& text);

// One report row: "%7lu  %s" of the count and the text.
std::string format_row(std::uint64_t count, const char* text, std::size_t length);
