// Merging reports: the rows of earlier counts added together and reported as one count.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "count/front/console.h"
#include "count/front/console_options.h"
#include "count/report/report.h"

// ---- Options -----------------------------------------------------------------------------

namespace {

struct MergeSettings {
    bool fold = false;
    ReportSettings report;
    std::vector<std::string> paths;  // none: standard input
};

bool fail(RunResult& result, int status, std::string message) {
    result.err.push_back(std::move(message));
    result.status = status;
    return false;
}

// The options read as a count reads them; every other argument is a FILE.
bool parse_merge_arguments(const std::vector<std::string>& arguments, MergeSettings& settings, RunResult& result) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        bool has_value = i + 1 < arguments.size();
        if (argument == "--ignore-case") settings.fold = true;
        else if (argument == "-n" && has_value) settings.report.limit = read_number(arguments[++i]);
        else if (argument.rfind("--min-count=", 0) == 0) settings.report.min_count = read_number(argument.substr(12));
        else if (argument == "--min-count" && has_value) settings.report.min_count = read_number(arguments[++i]);
        else if (argument == "--sort" && has_value)
            settings.report.order = arguments[++i] == "alpha" ? SortOrder::alpha : SortOrder::count;
        else if (argument.rfind("-", 0) == 0)
            return fail(result, 2, format_string("linetally: unknown option %s", argument.c_str()));
        else settings.paths.push_back(argument);
    }
    return true;
}

// ---- Reading -----------------------------------------------------------------------------

bool fail_with_errno(RunResult& result, int error) {
    return fail(result, 1, format_string("linetally: %s", std::strerror(error)));
}

// The rows of one input added to the table; a fault names the input ("-" for standard input)
// and its line.
bool merge_stream(std::FILE* stream, const char* name, bool fold, RunResult& result) {
    RowTally tally;
    int error = read_counted_lines(stream, fold, parse_row, tally);
    const char* fault = nullptr;
    if (tally.fault == RowFault::not_a_row) fault = "not a count row";
    if (tally.fault == RowFault::past_64_bits) fault = "counts add up to more than 64 bits";
    if (fault)
        return fail(result, 1, format_string("linetally: %s:%llu: %s", name,
                                             static_cast<unsigned long long>(tally.rows), fault));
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
bool merge_inputs(const MergeSettings& settings, RunResult& result) {
    if (settings.paths.empty()) return merge_stream(stdin, "-", settings.fold, result);
    for (const std::string& path : settings.paths) {
        if (!merge_file(path, settings.fold, result)) return false;
    }
    return true;
}

}  // namespace

void run_merge(RunResult& result, const std::vector<std::string>& arguments) {
    result = RunResult{};
    std::vector<std::string> own_arguments = arguments;
    if (handle_console_options(own_arguments, result)) return;
    reset_table();
    MergeSettings settings;
    if (!parse_merge_arguments(own_arguments, settings, result)) return;
    if (!merge_inputs(settings, result)) return;
    report_table(settings.report, result);
}
