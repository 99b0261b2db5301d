#include "count/front/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "count/front/app_options.h"
#include "count/front/console_options.h"
#include "count/front/key_options.h"
#include "count/report/report.h"

// ---- The run -----------------------------------------------------------------------------

namespace {

// Counts the FILE, or standard input without one.
bool count_input(const AppOptions& options, const ProgressHook& progress, RunResult& result) {
    std::FILE* input = stdin;
    if (!options.files.empty()) {
        input = std::fopen(options.files.front().c_str(), "r");
        if (!input) return fail_with_errno(result, errno);
    }
    // Figures drawn while somebody types the input would be drawn over the typing.
    static const ProgressHook no_hook;
    bool typed = progress && isatty(fileno(input)) != 0;
    std::string failure;
    int error = read_keyed_lines(input, options.fold, options.keys.recipe, typed ? no_hook : progress, failure);
    if (input != stdin) std::fclose(input);
    if (table_spill_fault().error) return fail_result(result, 1, spill_fault_message(table_spill_fault()));
    if (error == key_failed) return fail_result(result, 1, "linetally: regular expression: " + failure);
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
    AppOptions options;
    if (!read_app_options(own_arguments, read_by_run, options, result)) return;
    if (options.selftest) {
        run_selftest(result);
        return;
    }
    if (std::string error; !key_options_hold(options.keys, error)) {
        fail_result(result, 2, std::move(error));
        return;
    }
    if (!count_input(options, progress, result)) return;
    report_table(options.report, progress, result);
}
