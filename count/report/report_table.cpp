#include "count/report/report.h"

#include <utility>

bool report_table(const ReportSettings& settings, RunResult& result) {
    std::vector<const CountEntry*> sorted;
    if (!sorted_entries(settings.order, sorted)) {
        result.out = {};
        return fail_result(result, 1, "linetally: out of memory");
    }
    result.out.set_rows(select_rows(std::move(sorted), settings.min_count, settings.limit));
    result.err.push_back(format_string("linetally: %lu distinct line(s) in %lu total line(s)",
                                       static_cast<unsigned long>(table_distinct()),
                                       static_cast<unsigned long>(table_total())));
    return true;
}
