#include "count/front/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "count/front/console_options.h"
#include "count/report/report.h"

// ---- Option values -----------------------------------------------------------------------

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t read_number(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::int64_t magnitude = 0;
    constexpr std::int64_t beyond = std::int64_t{INT32_MAX} + 2;  // past both ends of the range
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(beyond, magnitude * 10 + (text[i] - '0'));
    std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// ---- The run -----------------------------------------------------------------------------

namespace {

struct RunSettings {
    bool fold = false;
    ReportSettings report;
    const std::string* path = nullptr;  // none: standard input
};

enum class ParseOutcome { count, selftest, stop };

bool fail(RunResult& result, int status, std::string message) {
    result.err.push_back(std::move(message));
    result.status = status;
    return false;
}

ParseOutcome usage_error(RunResult& result, std::string message) {
    fail(result, 2, std::move(message));
    return ParseOutcome::stop;
}

ParseOutcome unknown_option(RunResult& result, const std::string& argument) {
    return usage_error(result, format_string("linetally: unknown option %s", argument.c_str()));
}

// Any word but "alpha" means count order.
SortOrder sort_order(const std::string& word) {
    return word == "alpha" ? SortOrder::alpha : SortOrder::count;
}

// Reads the application options; a usage error is left in `result`.
ParseOutcome parse_arguments(const std::vector<std::string>& arguments, RunSettings& settings, RunResult& result) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        bool has_value = i + 1 < arguments.size();
        if (argument == "--selftest") return ParseOutcome::selftest;
        if (argument == "--ignore-case") settings.fold = true;
        else if (argument == "-n" && has_value) settings.report.limit = read_number(arguments[++i]);
        else if (argument.rfind("--min-count=", 0) == 0) settings.report.min_count = read_number(argument.substr(12));
        else if (argument == "--min-count" && has_value) settings.report.min_count = read_number(arguments[++i]);
        else if (argument == "--sort" && has_value) settings.report.order = sort_order(arguments[++i]);
        else if (argument.rfind("-", 0) == 0) return unknown_option(result, argument);
        else if (settings.path) return usage_error(result, "linetally: only one FILE argument");
        else settings.path = &argument;
    }
    return ParseOutcome::count;
}

bool fail_with_errno(RunResult& result, int error) {
    return fail(result, 1, format_string("linetally: %s", std::strerror(error)));
}

// Counts the FILE, or standard input without one.
bool count_input(const RunSettings& settings, const ProgressHook& progress, RunResult& result) {
    std::FILE* input = stdin;
    if (settings.path) {
        input = std::fopen(settings.path->c_str(), "r");
        if (!input) return fail_with_errno(result, errno);
    }
    // Figures drawn while somebody types the input would be drawn over the typing.
    static const ProgressHook no_hook;
    bool typed = progress && isatty(fileno(input)) != 0;
    int error = read_lines(input, settings.fold, typed ? no_hook : progress);
    if (input != stdin) std::fclose(input);
    if (error) return fail_with_errno(result, error);
    return true;
}

}  // namespace

void run_app(RunResult& result, const std::vector<std::string>& arguments) {
    static const ProgressHook no_hook;
    run_app(result, arguments, no_hook);
}

void run_app(RunResult& result, const std::vector<std::string>& arguments, const ProgressHook& progress) {
    result = RunResult{};
    std::vector<std::string> own_arguments = arguments;
    if (handle_console_options(own_arguments, result)) return;
    reset_table();
    RunSettings settings;
    switch (parse_arguments(own_arguments, settings, result)) {
        case ParseOutcome::stop: return;
        case ParseOutcome::selftest: run_selftest(result); return;
        case ParseOutcome::count: break;
    }
    if (!count_input(settings, progress, result)) return;
    report_table(settings.report, result);
}
