/*
 * Turns a command line into an AppOptions by matching each argument against one table of option
 * forms. A row says how the option gets its value, which front ends read it and which handler
 * stores it. The reading loop takes the first row that fits, calls its handler and stops at the
 * first error text that comes back. Its index goes by reference down to the matcher, so a form
 * that uses the next argument also moves the loop past it. For the console's run the arguments are
 * walked twice, first without calling handlers, to learn whether "-" can be a FILE.
 */
#include "count/front/app_options.h"

#include <algorithm>
#include <iterator>

// ---- Option values -----------------------------------------------------------------------

namespace {

// The C locale's isspace, which strtol skips before a number.
bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t read_number(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    // The sign is noted before it is stepped over, and just one is taken: "-12x" gives -12, while
    // "+-5" meets no digit after its plus and gives 0.
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::int64_t magnitude = 0;
    // 2147483649 is one more than the magnitude of INT32_MIN, so -2147483648 is still read
    // exactly. Holding the magnitude there keeps the next step, times ten plus a digit, inside 64
    // bits however many digits follow.
    constexpr std::int64_t beyond = std::int64_t{INT32_MAX} + 2;  // past both ends of the range
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(beyond, magnitude * 10 + (text[i] - '0'));
    std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// ---- The table ---------------------------------------------------------------------------

namespace {

std::string take_selftest(AppOptions& options, const std::string&) {
    options.selftest = true;
    return {};
}

std::string take_ignore_case(AppOptions& options, const std::string&) {
    options.fold = true;
    return {};
}

// Cannot fail: read_number gives a number for any text, 0 when there are no digits.
std::string take_limit(AppOptions& options, const std::string& value) {
    options.report.limit = read_number(value);
    return {};
}

std::string take_min_count(AppOptions& options, const std::string& value) {
    options.report.min_count = read_number(value);
    return {};
}

// Any word but "alpha" means count order.
std::string take_sort(AppOptions& options, const std::string& value) {
    options.report.order = value == "alpha" ? SortOrder::alpha : SortOrder::count;
    return {};
}

// An unknown name becomes a usage error, which ends the reading.
std::string take_format(AppOptions& options, const std::string& value) {
    if (parse_row_format(value, options.report.format)) return {};
    return format_string("linetally: unknown format %s", value.c_str());
}

std::string take_percent(AppOptions& options, const std::string&) {
    options.report.percent = true;
    return {};
}

std::string take_cumulative(AppOptions& options, const std::string&) {
    options.report.cumulative = true;
    return {};
}

constexpr unsigned read_by_both = read_by_run | read_by_merge;

// An option with both spellings has two rows, which cannot fit the same argument: one wants the
// bare name, the other an equals sign after it. A row without read_by_merge makes its option an
// unknown one there.
constexpr OptionForm option_forms[] = {
    {"--selftest", OptionValue::none, read_by_run, take_selftest, true},
    {"--ignore-case", OptionValue::none, read_by_both, take_ignore_case},
    {"-n", OptionValue::next, read_by_both, take_limit},
    {"--min-count", OptionValue::attached, read_by_both, take_min_count},
    {"--min-count", OptionValue::next, read_by_both, take_min_count},
    {"--sort", OptionValue::next, read_by_both, take_sort},
    {"-f", OptionValue::next, read_by_run, take_fields},
    {"--fields", OptionValue::attached, read_by_run, take_fields},
    {"--fields", OptionValue::next, read_by_run, take_fields},
    {"-d", OptionValue::next, read_by_run, take_delimiter},
    {"--delimiter", OptionValue::attached, read_by_run, take_delimiter},
    {"--delimiter", OptionValue::next, read_by_run, take_delimiter},
    {"--match", OptionValue::attached, read_by_run, take_match},
    {"--match", OptionValue::next, read_by_run, take_match},
    {"--invert-match", OptionValue::none, read_by_run, take_invert_match},
    {"--extract", OptionValue::attached, read_by_run, take_extract},
    {"--extract", OptionValue::next, read_by_run, take_extract},
    {"--mask", OptionValue::none, read_by_run, take_mask},
    {"--format", OptionValue::next, read_by_both, take_format},
    {"--format", OptionValue::attached, read_by_both, take_format},
    {"--percent", OptionValue::none, read_by_both, take_percent},
    {"--cumulative", OptionValue::none, read_by_both, take_cumulative},
};

// Whether the form takes the argument at `i`; its value goes into `value` and `i` moves past it.
bool form_takes(const OptionForm& form, const std::vector<std::string>& arguments, std::size_t& i,
                std::string& value) {
    std::string_view argument = arguments[i];
    switch (form.value) {
        case OptionValue::none:
            return argument == form.name;
        case OptionValue::next:
            // A last argument "-n" has no value, fits no form and is reported as an unknown
            // option. The next argument is taken whatever it looks like: in "-n -5" the value is
            // -5.
            if (argument != form.name || i + 1 >= arguments.size()) return false;
            value = arguments[++i];
            return true;
        case OptionValue::attached:
            // The length test comes first so that the character after the name exists when it is
            // compared. "--min-count=5" leaves "5"; "--min-count=" fits too, with an empty value.
            if (argument.size() <= form.name.size() || argument.substr(0, form.name.size()) != form.name ||
                argument[form.name.size()] != '=')
                return false;
            value = std::string(argument.substr(form.name.size() + 1));
            return true;
    }
    return false;
}

// When no row fits, the result is null and both i and value are unchanged, so the caller can still
// judge the same argument as a FILE.
const OptionForm* find_form(const std::vector<std::string>& arguments, std::size_t& i, OptionReader reader,
                            std::string& value) {
    for (const OptionForm& form : option_forms) {
        if ((form.readers & reader) != 0 && form_takes(form, arguments, i, value)) return &form;
    }
    return nullptr;
}

// Whether `run` is given several FILEs: only then does "-" name standard input among them (a
// lone "-" stays an unknown option).
bool names_several_files(const std::vector<std::string>& arguments, OptionReader reader) {
    if (reader != read_by_run) return false;
    std::size_t files = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string value;
        // Matching the forms here keeps option values out of the count: "-n 5 -" has one FILE
        // candidate, "-n 5 a.txt -" has two. The walk must end where the real reading ends, or
        // arguments that are never read would count.
        if (const OptionForm* form = find_form(arguments, i, reader, value)) {
            if (form->ends_reading) break;
        } else if (arguments[i] == "-" || arguments[i].rfind("-", 0) != 0) {
            ++files;
        }
    }
    return files > 1;
}

}  // namespace

bool read_app_options(const std::vector<std::string>& arguments, OptionReader reader, AppOptions& options,
                      RunResult& result) {
    bool dash_is_a_file = names_several_files(arguments, reader);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        if (const OptionForm* form = find_form(arguments, i, reader, value)) {
            std::string error = form->apply(options, value);
            if (!error.empty()) return fail_result(result, 2, std::move(error));
            // What follows such an option is not even checked, so an unknown option after
            // --selftest is no error, while one before it is.
            if (form->ends_reading) return true;
        } else if (argument.rfind("-", 0) == 0 && !(argument == "-" && dash_is_a_file)) {
            return fail_result(result, 2, format_string("linetally: unknown option %s", argument.c_str()));
        } else {
            options.files.push_back(argument);
        }
    }
    return true;
}

std::vector<std::string> app_option_names() {
    std::vector<std::string> names;
    for (const OptionForm& form : option_forms) {
        std::string name(form.name);
        // Short options are left out, and a name with two rows is listed once. Each name kept is
        // followed by its spelling with an equals sign, whichever way its rows take a value.
        if (name.rfind("--", 0) != 0 || std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(name);
        names.push_back(name + "=");
    }
    return names;
}
