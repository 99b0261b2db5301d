// The program entry: common options first, then exactly one road.
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/common_options.h"
#include "app/window.h"
#include "count/front/counting.h"
#include "toolkit/theme.h"

namespace {

constexpr const char* app_name = "linetally";
constexpr const char* app_version = LINETALLY_VERSION;
constexpr const char* app_help_line =
    "app options: --ignore-case --logic --min-count --selftest --sort "
    "(common options come first; --logic ... is verbatim)";

// The application options of the front ends, and --logic, which chooses among them.
std::vector<std::string> passed_option_names() {
    std::vector<std::string> names = app_option_names();
    // The trailing '=' lets the parser pass "--logic=..." through, but main compares with the bare
    // word, so only a separate "--logic" reaches run_logic.
    names.insert(names.end(), {"--logic", "--logic="});
    return names;
}

int exit_status_for(int outcome) {
    switch (outcome) {
        case 1: return 0;
        case 2: return 2;
        // Covers outcome 3, a failed write. Outcome 0 would land here too, so main calls this only
        // for a nonzero outcome.
        default: return 1;
    }
}

int finish(const RunResult& result) {
    // A failed print overrides the status of the run, so lost output cannot end in success.
    if (!print_result(result)) return 1;
    return result.status;
}

// A count with the status line on a terminal, erased before the report is printed.
int count_and_finish(const std::vector<std::string>& arguments) {
    RunResult result;
    run_app_with_status_line(result, arguments);
    return finish(result);
}

int unknown_logic_command() {
    std::fputs("linetally: unknown logic command\n", stderr);
    return 2;
}

// The example run with its caption printed last, after the standard-error lines.
int run_mock() {
    RunResult result;
    run_example(result);
    std::string caption;
    // The caption is the last output line; it is taken off so that print_result does not print it
    // with the rest. With no output, the caption stays empty and only a newline follows.
    if (!result.out.empty()) {
        caption = result.out.back();
        result.out.pop_back();
    }
    if (!print_result(result)) return 1;
    caption += "\n";
    bool ok = std::fwrite(caption.data(), 1, caption.size(), stdout) == caption.size();
    if (std::fflush(stdout) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "linetally: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return result.status;
}

int run_logic(const std::vector<std::string>& args) {
    // The layout is program name, "--logic", command, then the command's own arguments, so three
    // entries are the least that names a command. This also keeps begin() + 3 below within the
    // vector.
    if (args.size() < 3) return unknown_logic_command();
    const std::string& command = args[2];
    RunResult result;
    if (command == "mock") return run_mock();
    if (command == "selftest") {
        run_selftest(result);
        return finish(result);
    }
    if (command == "run") return count_and_finish(std::vector<std::string>(args.begin() + 3, args.end()));
    if (command == "merge") {
        run_merge(result, std::vector<std::string>(args.begin() + 3, args.end()));
        return finish(result);
    }
    return unknown_logic_command();
}

int run_console(const std::vector<std::string>& args) {
    // Drops the program name, which main puts first in every case, so begin() + 1 is valid even
    // without arguments.
    return count_and_finish(std::vector<std::string>(args.begin() + 1, args.end()));
}

int run_gui() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("linetally: cannot open display\n", stderr);
        return 1;
    }
    // Closes the display itself before returning, so it must not be closed again here.
    gui_main(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Xlib wants this before its other calls when several threads use it, and a screenshot worker
    // may later share the display.
    XInitThreads();
    int outcome = parse_common_options(argc, argv, app_name, app_version, app_help_line, passed_option_names());
    if (outcome != 0) return exit_status_for(outcome);
    set_current_theme(common_options().theme);

    // ---- Dispatch: argv[0] and what the parser passed through ----
    std::vector<std::string> effective_args;
    // argc can be zero, and run_logic and run_console both count on an entry in this place.
    effective_args.push_back(argc > 0 ? argv[0] : app_name);
    const std::vector<std::string>& passed = common_options().passed_args;
    effective_args.insert(effective_args.end(), passed.begin(), passed.end());
    // Only the first passed argument is looked at: "--sort --logic run" goes to the console run,
    // while "--quiet --logic run" comes here because the parser keeps --quiet for itself.
    if (effective_args.size() > 1 && effective_args[1] == "--logic") return run_logic(effective_args);
    // Any passed argument selects the console even when a display exists; "--fullscreen" alone
    // leaves nothing passed and still opens the window.
    if (effective_args.size() > 1 || std::getenv("DISPLAY") == nullptr) return run_console(effective_args);
    return run_gui();
}
