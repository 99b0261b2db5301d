#include "count/front/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
    std::vector<const std::string*> paths;  // none: standard input; "-" among several: standard input too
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

bool takes_value(const std::string& argument) {
    return argument == "-n" || argument == "--min-count" || argument == "--sort";
}

// Whether the arguments name several FILEs ("-" among them): only then does "-" name standard
// input; a lone "-" stays an unknown option.
bool several_files(const std::vector<std::string>& arguments) {
    std::size_t files = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (takes_value(argument) && i + 1 < arguments.size()) ++i;
        else if (argument == "-" || argument.rfind("-", 0) != 0) ++files;
    }
    return files > 1;
}

// Reads the application options; a usage error is left in `result`.
ParseOutcome parse_arguments(const std::vector<std::string>& arguments, RunSettings& settings, RunResult& result) {
    bool dash_is_a_file = several_files(arguments);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        bool has_value = i + 1 < arguments.size();
        if (argument == "--selftest") return ParseOutcome::selftest;
        if (argument == "--ignore-case") settings.fold = true;
        else if (argument == "-n" && has_value) settings.report.limit = read_number(arguments[++i]);
        else if (argument.rfind("--min-count=", 0) == 0) settings.report.min_count = read_number(argument.substr(12));
        else if (argument == "--min-count" && has_value) settings.report.min_count = read_number(arguments[++i]);
        else if (argument == "--sort" && has_value) settings.report.order = sort_order(arguments[++i]);
        else if (argument == "-" && dash_is_a_file) settings.paths.push_back(&argument);
        else if (argument.rfind("-", 0) == 0) return unknown_option(result, argument);
        else settings.paths.push_back(&argument);
    }
    return ParseOutcome::count;
}

// The FILEs in order, "-" among them standard input; standard input alone without FILEs.
std::vector<CountInput> inputs_of(const RunSettings& settings) {
    std::vector<CountInput> inputs;
    for (const std::string* path : settings.paths) inputs.push_back(CountInput{*path, *path == "-"});
    if (inputs.empty()) inputs.push_back(CountInput{"", true});
    return inputs;
}

// LINETALLY_DECOMPRESS=0 counts the bytes of every input as they are, compressed or not.
bool recognise_compressed() {
    const char* setting = std::getenv("LINETALLY_DECOMPRESS");
    return !setting || std::strcmp(setting, "0") != 0;
}

// A failure names its input, but for the system's text about the one FILE (or standard input)
// of a count, which stays as it always was.
std::string failure_message(const std::vector<CountInput>& inputs, const InputFailure& failure) {
    const CountInput& input = inputs[failure.input];
    std::string name = input.standard_input ? "standard input" : input.path;
    if (!failure.damage.empty()) return format_string("linetally: %s: %s", name.c_str(), failure.damage.c_str());
    if (inputs.size() == 1) return format_string("linetally: %s", std::strerror(failure.error));
    return format_string("linetally: %s: %s", name.c_str(), std::strerror(failure.error));
}

bool reads_a_terminal(const std::vector<CountInput>& inputs) {
    for (const CountInput& input : inputs) {
        if (input.standard_input && isatty(STDIN_FILENO) != 0) return true;
    }
    return false;
}

// Counts the FILEs one after another, or standard input without one.
bool count_input(const RunSettings& settings, const ProgressHook& progress, RunResult& result) {
    std::vector<CountInput> inputs = inputs_of(settings);
    // Figures drawn while somebody types the input would be drawn over the typing.
    static const ProgressHook no_hook;
    bool typed = progress && reads_a_terminal(inputs);
    InputFailure failure;
    if (read_inputs(inputs, settings.fold, recognise_compressed(), typed ? no_hook : progress, failure)) return true;
    return fail(result, 1, failure_message(inputs, failure));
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
