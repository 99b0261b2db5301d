// The key options as a table of forms, each with what its value sets.
#include "count/front/key_options.h"

#include <string_view>

namespace {

using Apply = bool (*)(std::string_view value, KeyOptions& options, std::string& error);

struct KeyOptionForm {
    const char* long_name;   // "--fields"; "--fields=VALUE" is the attached form
    const char* short_name;  // "-f", which also takes "-fVALUE"; none: nullptr
    bool takes_value;
    Apply apply;
};

bool refuse(std::string& error, const std::string& reason) {
    error = "linetally: " + reason;
    return false;
}

bool set_fields(std::string_view value, KeyOptions& options, std::string& error) {
    std::string reason;
    if (!parse_field_list(value, options.recipe.fields, reason)) return refuse(error, reason);
    return true;
}

bool set_delimiter(std::string_view value, KeyOptions& options, std::string& error) {
    std::string reason;
    if (!parse_delimiter(value, options.recipe.split.delimiter, reason)) return refuse(error, reason);
    options.recipe.split.on_blanks = false;
    options.delimiter_given = true;
    return true;
}

bool set_pattern(std::string_view value, Pattern& pattern, std::string& error) {
    std::string reason;
    pattern = compile_pattern(value, reason);
    if (!pattern) return refuse(error, "bad regular expression: " + reason);
    return true;
}

bool set_match(std::string_view value, KeyOptions& options, std::string& error) {
    return set_pattern(value, options.recipe.match, error);
}

bool set_extract(std::string_view value, KeyOptions& options, std::string& error) {
    return set_pattern(value, options.recipe.extract, error);
}

bool set_invert_match(std::string_view, KeyOptions& options, std::string&) {
    options.recipe.invert_match = true;
    return true;
}

bool set_mask(std::string_view, KeyOptions& options, std::string&) {
    options.recipe.mask = true;
    return true;
}

const KeyOptionForm key_option_forms[] = {
    {"--fields", "-f", true, set_fields},
    {"--delimiter", "-d", true, set_delimiter},
    {"--match", nullptr, true, set_match},
    {"--invert-match", nullptr, false, set_invert_match},
    {"--extract", nullptr, true, set_extract},
    {"--mask", nullptr, false, set_mask},
};

bool starts_with(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// The value of `form` in the argument at `at` (or the next one), or false when the argument
// is not of this form or the value is missing.
bool value_of(const KeyOptionForm& form, const std::vector<std::string>& arguments, std::size_t& at,
              std::string_view& value) {
    std::string_view argument = arguments[at];
    std::string_view long_name = form.long_name;
    bool has_next = at + 1 < arguments.size();
    if (argument == long_name || (form.short_name && argument == form.short_name)) {
        if (!has_next) return false;
        value = arguments[++at];
        return true;
    }
    if (starts_with(argument, long_name) && argument.size() > long_name.size() && argument[long_name.size()] == '=') {
        value = argument.substr(long_name.size() + 1);
        return true;
    }
    if (form.short_name && starts_with(argument, form.short_name) && argument.size() > 2) {
        value = argument.substr(2);
        return true;
    }
    return false;
}

}  // namespace

KeyOptionOutcome take_key_option(const std::vector<std::string>& arguments, std::size_t& at, KeyOptions& options,
                                 std::string& error) {
    for (const KeyOptionForm& form : key_option_forms) {
        std::string_view value;
        if (!form.takes_value) {
            if (arguments[at] != form.long_name) continue;
        } else if (!value_of(form, arguments, at, value)) {
            continue;
        }
        return form.apply(value, options, error) ? KeyOptionOutcome::taken : KeyOptionOutcome::refused;
    }
    return KeyOptionOutcome::not_one;
}

bool key_options_hold(const KeyOptions& options, std::string& error) {
    if (options.delimiter_given && options.recipe.fields.ranges.empty())
        return refuse(error, "an input delimiter may be specified only when operating on fields");
    if (options.recipe.invert_match && !options.recipe.match) return refuse(error, "--invert-match needs --match");
    return true;
}
