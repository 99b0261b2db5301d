/*
 * Turns the command line into the process-wide options record. parse_common_options walks the
 * arguments once, and take_argument either stores each one in the record, hands it to a take_
 * helper, or appends it to passed_args for the application. Each step returns an outcome, and the
 * first one other than outcome_continue ends the parse with the record only partly filled. The
 * environment theme and the render mode are settled only after the loop, since both depend on what
 * the whole command line said.
 */
#include "app/common_options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "toolkit/settings.h"
#include "toolkit/theme.h"

CommonOptions& common_options() {
    // Built on first use and never replaced as an object, so references held by callers stay valid
    // when parse_common_options assigns fresh defaults to it.
    static CommonOptions options;
    return options;
}

// ---- Help text ---------------------------------------------------------------------------

namespace {

// Plain text that the parser never reads: an option added to or changed in take_argument needs its
// line edited here as well.
constexpr const char* common_option_lines =
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; PLAINKIT_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 200x150..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         PLAINKIT_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n";

constexpr const char* unsupported_logging_lines =
    "  --logging/--interval   not supported by this app: one-shot file/content\n"
    "operation, no sampled state (see README)\n";

}  // namespace

std::string common_help_text(const char* app_name, const char* app_help_line) {
    std::string text = std::string("usage: ") + app_name + " [common options] [app options]\n";
    // A null or empty application line is left out altogether, so no blank line appears in the
    // help.
    if (app_help_line != nullptr && app_help_line[0] != '\0') text += std::string(app_help_line) + "\n";
    return text + common_option_lines + unsupported_logging_lines;
}

// ---- Parser helpers ----------------------------------------------------------------------

namespace {

// These numbers leave the file as the result of parse_common_options, and exit_status_for in
// main.cpp switches on the bare values, so a renumbering has to be made in both places.
constexpr int outcome_continue = 0;
constexpr int outcome_exit_ok = 1;
constexpr int outcome_usage = 2;
constexpr int outcome_write_failed = 3;

// The state of one parse: the arguments, the cursor and what is needed for messages.
struct Parse {
    int argc;
    char** argv;
    // Stands on the argument being decided. A helper that takes its value from the next argument
    // moves it onto that value, and the loop's own increment then steps past it.
    int index;
    const char* app_name;
    const char* app_help_line;
};

bool starts_with(const std::string& text, const char* prefix) {
    // A text shorter than the prefix simply compares unequal, so "--th" does not start with
    // "--theme" and no length check is needed.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The argument is exactly `name` or `name` followed by "=" and a value.
bool is_option(const std::string& argument, const char* name) {
    // The '=' test keeps longer names apart: "--themes" starts with "--theme" but has 's' at that
    // position, so it does not match.
    return argument == name || (starts_with(argument, name) && argument[std::strlen(name)] == '=');
}

// Value after the first "=", else the next argument (consumed), else none.
bool take_option_value(Parse& parse, const std::string& argument, std::string& value) {
    // Callers have matched the name with is_option, so the first '=' is the one after it and later
    // ones belong to the value: "--screenshot=a=b.png" gives "a=b.png". "--geometry=" gives an
    // empty value and still returns true, so callers must judge emptiness themselves.
    std::size_t equals = argument.find('=');
    if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
        return true;
    }
    if (parse.index + 1 >= parse.argc) return false;
    value = parse.argv[++parse.index];
    return true;
}

int fail_with_help(const Parse& parse, const std::string& message) {
    std::fprintf(stderr, "error: %s\n%s", message.c_str(),
                 common_help_text(parse.app_name, parse.app_help_line).c_str());
    std::fflush(stderr);
    return outcome_usage;
}

// Text the user asked for (help, version, listing) goes to standard output; a failed write
// must not end in a success status.
int write_answer(const Parse& parse, const std::string& text) {
    bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Output is buffered, so a full disk may show up only when the buffer is flushed; fwrite alone
    // could report success for text that never arrived.
    if (std::fflush(stdout) != 0) ok = false;
    if (ok) return outcome_exit_ok;
    std::fprintf(stderr, "%s: write error: %s\n", parse.app_name, std::strerror(errno));
    return outcome_write_failed;
}

int fail_unknown_theme(const std::string& name) {
    std::fprintf(stderr, "error: unknown theme '%s'\n%s", name.c_str(), theme_listing().c_str());
    std::fflush(stderr);
    return outcome_usage;
}

// One "%d" conversion as the C scanner reads it: blanks, an optional sign, digits. Values
// beyond the int range are refused rather than wrapped.
bool scan_int(const char*& cursor, int& value) {
    while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
    // The sign is only remembered here and applied after the digits, which lets the loop below
    // work on a non-negative number.
    bool negative = *cursor == '-';
    if (*cursor == '-' || *cursor == '+') ++cursor;
    if (!std::isdigit(static_cast<unsigned char>(*cursor))) return false;
    long long magnitude = 0;
    while (std::isdigit(static_cast<unsigned char>(*cursor))) {
        magnitude = magnitude * 10 + (*cursor++ - '0');
        // Stops long digit strings early: the value before each step is at most 2^32, so
        // multiplying by ten cannot overflow long long. "99999999999" is refused at its tenth
        // digit, when 9999999999 exceeds 4294967296.
        if (magnitude > 1LL << 32) return false;
    }
    long long signed_value = negative ? -magnitude : magnitude;
    if (signed_value < INT32_MIN || signed_value > INT32_MAX) return false;
    value = static_cast<int>(signed_value);
    return true;
}

// "WxH" with nothing after the height, inside 200x150..7680x4320.
bool parse_geometry(const std::string& value, int32_t& width, int32_t& height) {
    const char* cursor = value.c_str();
    int w = 0, h = 0;
    // The order of the tests moves the cursor: for "800x600" the first scan stops at 'x', the
    // increment steps over it, and the second scan must end on the terminator. "800x600a" fails at
    // the last test, and "800 x600" fails because blanks are skipped only before a number.
    if (!scan_int(cursor, w) || *cursor++ != 'x' || !scan_int(cursor, h) || *cursor != '\0') return false;
    if (w < 200 || w > 7680 || h < 150 || h > 4320) return false;
    // Written only after both numbers have passed, so a refused value leaves the caller's width
    // and height untouched.
    width = w;
    height = h;
    return true;
}

bool is_render_mode_name(const std::string& value) {
    return value == "immediate" || value == "dirty" || value == "retained" || value == "prerender";
}

bool is_app_option(const std::string& argument, const std::vector<std::string>& app_option_names) {
    for (const std::string& name : app_option_names) {
        if (argument == name) return true;
        // A listed name ending in '=' stands for a whole family: "--x=" accepts "--x=5", while a
        // name without it must match exactly.
        if (!name.empty() && name.back() == '=' && starts_with(argument, name.c_str())) return true;
    }
    return false;
}

}  // namespace

// ---- One option at a time ----------------------------------------------------------------

namespace {

int take_theme(Parse& parse, const std::string& argument) {
    CommonOptions& options = common_options();
    std::string name;
    if (argument != "--theme") {
        name = argument.substr(std::strlen("--theme="));
    } else {
        // Only looks at the next argument without consuming it. "--theme --fullscreen" and a final
        // "--theme" print the listing and stop, while any following word without leading dashes is
        // taken as the name.
        bool has_name = parse.index + 1 < parse.argc && !starts_with(parse.argv[parse.index + 1], "--");
        if (!has_name) return write_answer(parse, theme_listing());
        name = parse.argv[++parse.index];
    }
    options.theme = find_theme(name);
    return options.theme != nullptr ? outcome_continue : fail_unknown_theme(name);
}

int take_geometry(Parse& parse, const std::string& argument) {
    std::string value;
    if (!take_option_value(parse, argument, value)) return fail_with_help(parse, "--geometry needs WxH");
    CommonOptions& options = common_options();
    if (parse_geometry(value, options.width, options.height)) return outcome_continue;
    return fail_with_help(parse, "invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
}

int take_screenshot(Parse& parse, const std::string& argument) {
    std::string value;
    if (!take_option_value(parse, argument, value) || value.empty()) {
        return fail_with_help(parse, "--screenshot needs a file");
    }
    // An empty path means that no capture was asked for, which is why an empty value is refused
    // above and not stored.
    common_options().screenshot_path = value;
    return outcome_continue;
}

int take_render_mode(Parse& parse, const std::string& argument) {
    std::string value;
    if (!take_option_value(parse, argument, value) || value.empty()) {
        return fail_with_help(parse, "--render-mode needs immediate|dirty|retained");
    }
    if (!is_render_mode_name(value)) {
        return fail_with_help(parse, "invalid --render-mode '" + value + "' (want immediate|dirty|retained)");
    }
    common_options().render_mode = value;
    return outcome_continue;
}

// Decides one argument; a return other than outcome_continue ends the parse.
int take_argument(Parse& parse, const std::vector<std::string>& app_option_names, const char* version) {
    CommonOptions& options = common_options();
    const std::string argument = parse.argv[parse.index];
    // Help and version end the parse at once, so arguments after them are not examined and cannot
    // cause an error.
    if (argument == "--help" || argument == "-h") {
        return write_answer(parse, common_help_text(parse.app_name, parse.app_help_line));
    }
    if (argument == "--version") return write_answer(parse, std::string(parse.app_name) + " " + version + "\n");
    if (is_option(argument, "--theme")) return take_theme(parse, argument);
    if (is_option(argument, "--geometry")) return take_geometry(parse, argument);
    if (argument == "--fullscreen") options.fullscreen = true;
    else if (is_option(argument, "--screenshot")) return take_screenshot(parse, argument);
    else if (argument == "--verbose") options.verbosity = 1;
    else if (argument == "--quiet") options.verbosity = -1;
    else if (is_option(argument, "--logging")) return fail_with_help(parse, "--logging not supported by this app");
    else if (is_option(argument, "--interval")) {
        return fail_with_help(parse, "--interval not supported by this app (logging is N/A, see README)");
    } else if (argument == "--prerender") options.prerender = true;
    else if (is_option(argument, "--render-mode")) return take_render_mode(parse, argument);
    else if (starts_with(argument, "--") && !is_app_option(argument, app_option_names)) {
        // Only names with two leading dashes are refused. Plain words and single-dash arguments
        // such as "-x" go to passed_args in their original order, so a value stays behind its
        // application option.
        return fail_with_help(parse, "unknown option " + argument);
    } else options.passed_args.push_back(argument);
    return outcome_continue;
}

// ---- Final steps -------------------------------------------------------------------------

int take_environment_theme() {
    CommonOptions& options = common_options();
    const char* name = std::getenv("PLAINKIT_THEME");
    // A theme from the command line wins, and an unset or empty variable counts as no choice. Any
    // other name must exist, or the program stops just as for a wrong --theme.
    if (options.theme != nullptr || name == nullptr || name[0] == '\0') return outcome_continue;
    options.theme = find_theme(name);
    return options.theme != nullptr ? outcome_continue : fail_unknown_theme(name);
}

void settle_render_mode() {
    const CommonOptions& options = common_options();
    // Tested first, so --prerender gives the retained mode even beside "--render-mode immediate",
    // in whichever order they were written. With no mode option at all, no branch runs and the
    // active mode keeps its current value.
    if (options.prerender || options.render_mode == "prerender") {
        active_render_mode() = RenderMode::retained;
    } else if (options.render_mode == "immediate") {
        active_render_mode() = RenderMode::immediate;
    } else if (options.render_mode == "dirty") {
        active_render_mode() = RenderMode::dirty;
    } else if (!options.render_mode.empty()) {
        active_render_mode() = RenderMode::retained;
    }
}

}  // namespace

int parse_common_options(int argc, char** argv, const char* app_name, const char* version,
                         const char* app_help_line, const std::vector<std::string>& app_option_names) {
    // Clears what an earlier call may have stored, so passed_args does not grow from one parse to
    // the next.
    common_options() = CommonOptions{};
    Parse parse{argc, argv, 1, app_name, app_help_line};
    for (; parse.index < argc; ++parse.index) {
        // Checked before take_argument so that everything from "--logic" onward, the word itself
        // included, is passed on unread: in "--logic run --help" the --help is not answered here.
        if (std::strcmp(argv[parse.index], "--logic") == 0) {
            common_options().passed_args.insert(common_options().passed_args.end(), argv + parse.index, argv + argc);
            break;
        }
        int outcome = take_argument(parse, app_option_names, version);
        if (outcome != outcome_continue) return outcome;
    }
    // Comes after the loop so that --theme can win and so that --help and --version still work
    // when the variable names an unknown theme.
    int outcome = take_environment_theme();
    if (outcome != outcome_continue) return outcome;
    settle_render_mode();
    // The theme is still null here when neither the command line nor the environment named one.
    apply_theme_metrics(common_options().theme);
    return outcome_continue;
}
