/*
 * Sorts the table's entries, hands the selected rows to the result with their style, and adds a
 * summary to its error lines. A table already written out takes a separate path, the only one
 * given the progress hook.
 */
#include "count/report/report.h"

#include <utility>

bool report_table(const ReportSettings& settings, RunResult& result) {
    static const ProgressHook no_hook;
    return report_table(settings, no_hook, result);
}

bool report_table(const ReportSettings& settings, const ProgressHook& progress, RunResult& result) {
    if (table_written_out()) return report_written_table(settings, progress, result);
    std::vector<const CountEntry*> sorted;
    if (!sorted_entries(settings.order, sorted)) {
        result.out = {};
        return fail_result(result, 1, "linetally: out of memory");
    }
    // Shares are of the whole table, not just the rows kept: 50 of 200 shows as 25.00 whatever the
    // limit.
    RowStyle style{settings.format, settings.percent, settings.cumulative, table_total()};
    std::string header = header_line(style);
    if (!header.empty()) result.out.push_back(std::move(header));
    result.out.set_rows(select_rows(std::move(sorted), settings.min_count, settings.limit), style);
    result.err.push_back(format_string("linetally: %lu distinct line(s) in %lu total line(s)",
                                       static_cast<unsigned long>(table_distinct()),
                                       static_cast<unsigned long>(table_total())));
    return true;
}
