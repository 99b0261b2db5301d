#pragma once
// The report as the front ends see it: the table's entries in report order, the rows a report
// prints with its summary, the result record that holds them and the one place that prints
// it. Never includes X.
#include <cstdint>
#include <vector>

#include "count/engine/engine.h"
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
};

// Adds the rows and the summary of the counted table to `result`, so every way of filling the
// table prints the same report. Returns false, with out empty and "linetally: out of memory"
// with status 1, when memory runs out.
bool report_table(const ReportSettings& settings, RunResult& result);
