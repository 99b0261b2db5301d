#include "count/front/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "count/front/app_options.h"
#include "count/front/console_options.h"
#include "count/front/key_options.h"
#include "count/report/report.h"

// ---- The run -----------------------------------------------------------------------------

namespace {

// The FILEs in order, "-" among them standard input; standard input alone without FILEs.
std::vector<CountInput> inputs_of(const AppOptions& options) {
    std::vector<CountInput> inputs;
    for (const std::string& path : options.files) inputs.push_back(CountInput{path, path == "-"});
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
    if (failure.error == 0 && failure.damage.empty()) return "linetally: regular expression: " + failure.key;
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
bool count_input(const AppOptions& options, const ProgressHook& progress, RunResult& result) {
    std::vector<CountInput> inputs = inputs_of(options);
    // Figures drawn while somebody types the input would be drawn over the typing.
    static const ProgressHook no_hook;
    bool typed = progress && reads_a_terminal(inputs);
    InputFailure failure;
    bool read = read_inputs(inputs, options.fold, recognise_compressed(), options.keys.recipe,
                            typed ? no_hook : progress, failure);
    if (table_spill_fault().error) return fail_result(result, 1, spill_fault_message(table_spill_fault()));
    if (read) return true;
    return fail_result(result, 1, failure_message(inputs, failure));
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
