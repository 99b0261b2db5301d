// Merging reports: the rows of earlier counts added together and reported as one count.
#include <cerrno>
#include <cstdio>

#include "count/front/app_options.h"
#include "count/front/console_options.h"
#include "count/front/merge_input.h"
#include "count/report/report.h"

namespace {

bool fail_at_line(RunResult& result, const char* name, std::uint64_t line, const char* fault) {
    return fail_result(result, 1,
                       format_string("linetally: %s:%llu: %s", name, static_cast<unsigned long long>(line), fault));
}

// The rows of one input added to the table, read in the form the input begins with; a fault
// names the input ("-" for standard input) and its line.
bool merge_stream(std::FILE* stream, const char* name, bool fold, RunResult& result) {
    MergeInput input;
    if (!start_merge_input(stream, input)) return fail_at_line(result, name, 1, "not a count row");
    RowTally tally;
    int error = read_counted_lines(stream, fold, input.read, tally);
    if (table_spill_fault().error) return fail_result(result, 1, spill_fault_message(table_spill_fault()));
    std::uint64_t line = input.lines_before + tally.rows;
    if (tally.fault == RowFault::not_a_row) return fail_at_line(result, name, line, "not a count row");
    if (tally.fault == RowFault::past_64_bits)
        return fail_at_line(result, name, line, "counts add up to more than 64 bits");
    return error ? fail_with_errno(result, error) : true;
}

bool merge_file(const std::string& path, bool fold, RunResult& result) {
    std::FILE* input = std::fopen(path.c_str(), "r");
    if (!input) return fail_with_errno(result, errno);
    bool merged = merge_stream(input, path.c_str(), fold, result);
    std::fclose(input);
    return merged;
}

// Adds every input's rows to the table, in the order given.
bool merge_inputs(const AppOptions& options, RunResult& result) {
    if (options.files.empty()) return merge_stream(stdin, "-", options.fold, result);
    for (const std::string& path : options.files) {
        if (!merge_file(path, options.fold, result)) return false;
    }
    return true;
}

}  // namespace

void run_merge(RunResult& result, const std::vector<std::string>& arguments) {
    result = RunResult{};
    std::vector<std::string> own_arguments = arguments;
    if (handle_console_options(own_arguments, result)) return;
    reset_table();
    AppOptions options;
    if (!read_app_options(own_arguments, read_by_merge, options, result)) return;
    if (!merge_inputs(options, result)) return;
    report_table(options.report, result);
}
