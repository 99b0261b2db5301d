/*
 * Deals with the options common to console programs before the application's own are read. One
 * pass checks and removes them and collects the other arguments in order; that shorter list then
 * replaces the caller's. A true result means the run is over, through an error with status 2 or an
 * answered help word, and false means the caller goes on. Help is answered after the pass, so an
 * error anywhere on the line wins over it.
 */
#include "count/front/console_options.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view gui_only_options[] = {"--theme", "--geometry", "--fullscreen", "--screenshot"};

// What the options seen so far have settled.
struct ConsoleSettings {
    // Checked and shown in the --verbose line, with no other use here.
    double interval_seconds = 5;
    int verbosity = 0;  // -1 quiet, 0 normal, 1 verbose
};

bool is_help_word(std::string_view argument) {
    return argument == "--help" || argument == "-h" || argument == "--version";
}

// True for `name` itself and for `name=...`.
bool names_option(std::string_view argument, std::string_view name) {
    // The character after the name decides: "--interval=2" fits, "--intervals" does not. An
    // argument shorter than the name already fails the first comparison.
    if (argument.substr(0, name.size()) != name) return false;
    return argument.size() == name.size() || argument[name.size()] == '=';
}

// Returns true, meaning stop, so that callers can hand the result straight on.
bool stop_with_error(RunResult& result, std::string message) {
    result.err.push_back(std::move(message));
    result.status = 2;
    return true;
}

// The value of `name=VALUE`, or of the argument after `name`; false when there is none.
bool option_value(const std::vector<std::string>& arguments, std::size_t& i, std::string_view name,
                  std::string& value) {
    // Relies on names_option having accepted the argument: anything longer than the name then has
    // an equals sign right after it, which the + 1 skips.
    if (arguments[i].size() > name.size()) {
        value = arguments[i].substr(name.size() + 1);
        return true;
    }
    if (i + 1 >= arguments.size()) return false;
    value = arguments[++i];
    return true;
}

bool valid_interval(const std::string& value, double& seconds) {
    char* stop = nullptr;
    double number = std::strtod(value.c_str(), &stop);
    // Text left after the number, as in "5s", is refused. An empty value converts to 0 and fails
    // the last test, and infinity fails the upper bound. On refusal the caller's seconds stay as
    // they were.
    if (*stop != '\0' || std::isnan(number) || number > 1e308 || !(number > 0)) return false;
    seconds = number;
    return true;
}

std::string gui_option_error(std::string_view name) {
    // A string_view need not end in a null byte, so the length is passed along, as the int that
    // the precision takes.
    return format_string("linetally: error: console-only app: GUI option %.*s is not supported",
                         static_cast<int>(name.size()), name.data());
}

// Handles the option at `i`; returns true when the run stops on an error.
bool handle_one(const std::vector<std::string>& arguments, std::size_t& i, ConsoleSettings& settings,
                std::vector<std::string>& kept, RunResult& result) {
    const std::string& argument = arguments[i];
    for (std::string_view name : gui_only_options) {
        if (names_option(argument, name))
            return stop_with_error(result, gui_option_error(name));
    }
    std::string value;
    if (names_option(argument, "--logging")) {
        // Both outcomes stop the run; they differ in the message, depending on whether a file was
        // given.
        if (!option_value(arguments, i, "--logging", value) || value.empty())
            return stop_with_error(result, "linetally: error: --logging needs a file");
        return stop_with_error(result, "linetally: error: --logging not supported by this app: one-shot analysis "
                                       "of user-supplied input; no time series");
    }
    if (names_option(argument, "--interval")) {
        if (!option_value(arguments, i, "--interval", value))
            return stop_with_error(result, "linetally: error: --interval needs a value (seconds > 0)");
        if (!valid_interval(value, settings.interval_seconds))
            return stop_with_error(result, format_string("linetally: error: invalid --interval '%s' (want seconds > 0)",
                                                         value.c_str()));
        return false;
    }
    // Of several --verbose and --quiet the last one counts. Help words fall through to the kept
    // list, where answer_help looks for them.
    if (argument == "--verbose") settings.verbosity = 1;
    else if (argument == "--quiet") settings.verbosity = -1;
    else kept.push_back(argument);
    return false;
}

void append_console_help(std::vector<std::string>& lines) {
    append_app_usage(lines);
    lines.insert(lines.end(), {
        "common console options:",
        "  --help                 show this help and exit 0",
        "  --version              print app name + version and exit 0",
        "  --logging FILE.csv     not supported by this app: one-shot analysis of user-supplied input; no time series",
        "  --interval SECONDS     validated (default 5, must be > 0); no logging to sample",
        "  --verbose / --quiet    common-option diagnostics",
    });
}

// Answers the first help word among the kept arguments.
void answer_help(const std::vector<std::string>& kept, RunResult& result) {
    // The first word decides alone: "--version --help" prints just the version.
    for (const std::string& argument : kept) {
        if (argument == "--version") {
            result.out.push_back("linetally 0.1.0");
            return;
        }
        if (argument == "--help" || argument == "-h") {
            append_console_help(result.out.lines);
            return;
        }
    }
}

}  // namespace

void append_app_usage(std::vector<std::string>& lines) {
    lines.insert(lines.end(), {
        "linetally \xE2\x80\x94 count unique lines with frequencies, sorted.",
        "Usage: linetally [-n N] [--ignore-case] [--min-count N] [--sort count|alpha] [FILE]",
        "Reads stdin when no FILE is given. Prints each distinct line with its count,",
        "most frequent first, plus a distinct/total summary.",
    });
}

bool handle_console_options(std::vector<std::string>& arguments, RunResult& result) {
    bool help = false;
    // Help words count wherever they stand, even where an application option would take them as
    // its value, as in "-n --help".
    for (const std::string& argument : arguments) help = help || is_help_word(argument);
    ConsoleSettings settings;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (handle_one(arguments, i, settings, kept, result)) return true;
    }
    // Reached only without an error; a stopped run leaves the caller's arguments untouched.
    arguments = std::move(kept);
    if (help) {
        answer_help(arguments, result);
        return true;
    }
    // Goes to the error lines and leaves the status alone. With "--verbose --interval 2.5" it
    // shows interval=2.5s.
    if (settings.verbosity == 1)
        result.err.push_back(format_string("linetally: console options: logging=%s interval=%gs verbosity=1", "off",
                                           settings.interval_seconds));
    return false;
}
