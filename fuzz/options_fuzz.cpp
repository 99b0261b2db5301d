// The common-option parser, the console option handling and the application options (the key
// options among them: fields, match, extract, mask) on arbitrary argument vectors: never a crash, always one of the documented
// outcomes, and nothing passed on that was not given.
//
// Input: the arguments, separated by NUL bytes.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/common_options.h"
#include "count/front/console_options.h"
#include "count/front/app_options.h"
#include "fuzz/fuzz_check.h"

namespace {

// Each NUL closes an argument, even an empty one, while a trailing NUL opens no further one:
// "a\0\0b" gives "a", "" and "b", and "a\0" gives just "a".
std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    // Empty input becomes one empty argument, so the vector is never empty.
    if (!current.empty() || size == 0) arguments.push_back(current);
    return arguments;
}

// With the search position fixed at 0, rfind can match only at the start, so a long text is not
// scanned.
bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// `part` appears in `whole` in the same order (each element used at most once).
bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    // Matching greedily at the earliest place is enough, as it leaves the most of `whole` for the
    // items still to come.
    std::size_t at = 0;
    for (const std::string& item : part) {
        while (at < whole.size() && whole[at] != item) ++at;
        if (at == whole.size()) return false;
        // Step past the match so that a duplicate needs its own partner: {"a", "a"} against {"a",
        // "b"} fails.
        ++at;
    }
    return true;
}

void check_common_options(const std::vector<std::string>& arguments) {
    // The program name fills argv[0] and is kept out of `arguments`, so finding it among the
    // passed arguments would fail the subsequence check unless the input also held it.
    std::vector<std::string> storage{"linetally"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers go into the strings of `storage`, which must not grow or be changed from here
    // on, or they would dangle.
    for (std::string& s : storage) argv.push_back(s.data());
    // argv ends in a null pointer as it does for main; the count passed below leaves it out.
    argv.push_back(nullptr);
    // A name ending in "=" stands for every argument with that prefix; the others must match
    // whole.
    const std::vector<std::string> app_names{"--ignore-case", "--ignore-case=", "--logic",    "--logic=",
                                             "--min-count",   "--min-count=",   "--selftest", "--selftest=",
                                             "--sort",        "--sort=",        "--fields",   "--fields=",
                                             "--match",       "--match=",       "--mask"};
    int outcome = parse_common_options(static_cast<int>(storage.size()), argv.data(), "linetally", "1.0.0",
                                       "app options: --ignore-case", app_names);
    FUZZ_CHECK(outcome >= 0 && outcome <= 3);
    // The stored options are examined only for outcome 0; the other three end the check here.
    if (outcome != 0) return;
    const CommonOptions& options = common_options();
    FUZZ_CHECK(is_subsequence(options.passed_args, arguments));
    bool after_logic = false;
    for (const std::string& passed : options.passed_args) {
        // The flag is raised before the test below, so "--logic" itself and everything after it
        // may be any text. "--logic=x" does not raise it and still has to match a known name.
        after_logic = after_logic || passed == "--logic";
        if (after_logic || !starts_with(passed, "--")) continue;
        bool known = false;
        // "--sort=alpha" is known through the prefix "--sort=", whereas "--sorted" matches neither
        // form and fails.
        for (const std::string& name : app_names)
            known = known || passed == name || (name.back() == '=' && starts_with(passed, name.c_str()));
        FUZZ_CHECK(known);
    }
    // Zero is accepted beside the range, and width and height are judged separately, so one may be
    // zero while the other is not.
    FUZZ_CHECK(options.width == 0 || (options.width >= 200 && options.width <= 7680));
    FUZZ_CHECK(options.height == 0 || (options.height >= 150 && options.height <= 4320));
}

void check_console_options(const std::vector<std::string>& arguments) {
    // The handler edits this copy in place, which leaves `arguments` intact for the comparison
    // below.
    std::vector<std::string> kept = arguments;
    RunResult result;
    bool answered = handle_console_options(kept, result);
    // Status 2 is accepted only together with an answer; without one it fails the status check
    // that follows.
    if (answered && result.status == 2) {
        FUZZ_CHECK(result.out.empty());
        FUZZ_CHECK(result.err.size() == 1 && starts_with(result.err[0], "linetally: error: "));
        return;
    }
    FUZZ_CHECK(result.status == 0);
    if (answered) {
        FUZZ_CHECK(!result.out.empty() && result.err.empty());
        // An answer opens with either the exact version line or a heading whose name is followed
        // by an em dash, spelled here as its UTF-8 bytes.
        FUZZ_CHECK(result.out[0] == "linetally 0.1.0" || starts_with(result.out[0], "linetally \xE2\x80\x94 "));
        return;
    }
    FUZZ_CHECK(result.out.empty());
    // Unanswered options may leave at most one message, and it must carry this prefix.
    FUZZ_CHECK(result.err.empty() || (result.err.size() == 1 && starts_with(result.err[0], "linetally: console options: ")));
    FUZZ_CHECK(is_subsequence(kept, arguments));
    for (const std::string& argument : kept) {
        FUZZ_CHECK(argument != "--verbose" && argument != "--quiet" && argument != "--help" && argument != "-h" &&
                   argument != "--version");
        // Both the bare name and the "=" form must be gone, but a longer word such as "--themes"
        // may stay.
        for (const char* gui_only : {"--theme", "--geometry", "--fullscreen", "--screenshot"})
            FUZZ_CHECK(argument != gui_only && !starts_with(argument, (std::string(gui_only) + "=").c_str()));
        for (const char* consumed : {"--interval", "--logging"})
            FUZZ_CHECK(argument != consumed && !starts_with(argument, (std::string(consumed) + "=").c_str()));
    }
}

// The application options as the console reads them: a refusal is one message that names the
// program, and the key options read make a sound recipe that keys every argument as a line.
void check_app_options(const std::vector<std::string>& arguments) {
    // Fresh options and result for each input, so nothing carries over from an earlier one.
    AppOptions options;
    RunResult result;
    if (!read_app_options(arguments, read_by_run, options, result)) {
        FUZZ_CHECK(result.status == 2 && result.err.size() == 1 && starts_with(result.err[0], "linetally: "));
        return;
    }
    const KeyRecipe& recipe = options.keys.recipe;
    const std::vector<FieldRange>& ranges = recipe.fields.ranges;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        FUZZ_CHECK(ranges[i].first >= 1 && ranges[i].first <= ranges[i].last);
        // Ranges must be sorted with at least one field between them, so touching ranges have to
        // be merged: 1-3 then 5-6 passes, 1-3 then 4-5 fails because 3 + 1 is not below 4.
        FUZZ_CHECK(i == 0 || ranges[i - 1].last + 1 < ranges[i].first);
    }
    FUZZ_CHECK(options.keys.delimiter_given == !recipe.split.on_blanks);
    std::string error;
    // The options can each be read and still not hold together; the error text must be empty
    // exactly when they do.
    bool hold = key_options_hold(options.keys, error);
    FUZZ_CHECK(hold == error.empty() && (hold || starts_with(error, "linetally: ")));
    if (!hold) return;
    // One scratch serves all the lines, so make_key also runs on whatever the previous line left
    // there.
    KeyScratch scratch;
    for (const std::string& line : arguments) {
        std::string_view key;
        KeyOutcome outcome = make_key(recipe, scratch, line, key);
        // Only a counted line's key is examined: it may be empty but must not end in a carriage
        // return.
        FUZZ_CHECK(outcome != KeyOutcome::counted || key.empty() || key.back() != '\r');
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Cleared once before any input, so a theme set in the caller's environment cannot change the
    // result.
    unsetenv("PLAINKIT_THEME");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments = split_arguments(data, size);
    check_common_options(arguments);
    check_console_options(arguments);
    check_app_options(arguments);
    return 0;
}
