// The key options' handlers: each value checked and written into the recipe.
#include "count/front/key_options.h"

#include "count/front/app_options.h"

namespace {

std::string refusal(const std::string& reason) {
    return "linetally: " + reason;
}

// The compiled result goes straight into the recipe, so a repeated option replaces the earlier
// pattern, and a refused one leaves there whatever empty pattern the compiler gave back.
std::string take_pattern(const std::string& value, Pattern& pattern) {
    std::string reason;
    pattern = compile_pattern(value, reason);
    return pattern ? std::string() : refusal("bad regular expression: " + reason);
}

}  // namespace

std::string take_fields(AppOptions& options, const std::string& value) {
    std::string reason;
    return parse_field_list(value, options.keys.recipe.fields, reason) ? std::string() : refusal(reason);
}

std::string take_delimiter(AppOptions& options, const std::string& value) {
    std::string reason;
    // A refused value returns here, before either flag changes, so splitting on blanks is given up
    // only for a delimiter that parsed.
    if (!parse_delimiter(value, options.keys.recipe.split.delimiter, reason)) return refusal(reason);
    options.keys.recipe.split.on_blanks = false;
    // Noted apart from the delimiter itself, so that key_options_hold can ask for fields whichever
    // of the two options came first.
    options.keys.delimiter_given = true;
    return {};
}

std::string take_match(AppOptions& options, const std::string& value) {
    return take_pattern(value, options.keys.recipe.match);
}

std::string take_invert_match(AppOptions& options, const std::string&) {
    options.keys.recipe.invert_match = true;
    return {};
}

std::string take_extract(AppOptions& options, const std::string& value) {
    return take_pattern(value, options.keys.recipe.extract);
}

std::string take_mask(AppOptions& options, const std::string&) {
    options.keys.recipe.mask = true;
    return {};
}

// `error` is written only on a fault and the answer is read from it, so it must come in empty: a
// text left in it would give false. Of two faults, only the delimiter's is told.
bool key_options_hold(const KeyOptions& options, std::string& error) {
    if (options.delimiter_given && options.recipe.fields.ranges.empty())
        error = refusal("an input delimiter may be specified only when operating on fields");
    else if (options.recipe.invert_match && !options.recipe.match)
        error = refusal("--invert-match needs --match");
    return error.empty();
}
