// A line's key under the recipe: the steps of count/line_keys.h, in their order.
#include "count/engine/line_keys.h"

bool recipe_changes_lines(const KeyRecipe& recipe) {
    // `invert_match` and `split` do not count by themselves: make_key reads them only along with a
    // match pattern or a field list.
    return recipe.match || !recipe.fields.ranges.empty() || recipe.extract || recipe.mask;
}

KeyOutcome make_key(const KeyRecipe& recipe, KeyScratch& scratch, std::string_view line, std::string_view& key) {
    std::string_view text = line;
    std::string_view part;
    if (recipe.match) {
        // An empty match is accepted here, as only whether the pattern matches matters; `part`
        // goes unused.
        MatchOutcome outcome = find_match(*recipe.match, scratch.match, text, false, part);
        if (outcome == MatchOutcome::failed) return KeyOutcome::failed;
        // Skips a match when inverted and a miss when not.
        if ((outcome == MatchOutcome::found) == recipe.invert_match) return KeyOutcome::skipped;
    }
    if (!recipe.fields.ranges.empty()) text = select_fields(text, recipe.fields, recipe.split, scratch.joined);
    if (recipe.extract) {
        MatchOutcome outcome = find_match(*recipe.extract, scratch.match, text, true, part);
        if (outcome == MatchOutcome::failed) return KeyOutcome::failed;
        if (outcome == MatchOutcome::not_found) return KeyOutcome::skipped;
        text = part;
    }
    // Masking writes to buffers of its own because `text` may still point into `scratch.joined`.
    if (recipe.mask) text = mask_line(text, scratch.masked, scratch.spare);
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    key = text;
    return KeyOutcome::counted;
}
