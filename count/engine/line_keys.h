#pragma once
// What of a line is counted: its fields, a match filter, an extracted part, masked numbers.
// Pure functions over a line's bytes. The line is the text the engine counts (the bytes before
// its first NUL, without the CRs and LF that end it); the key made of it is what is counted and
// shown in its place.
//
// The steps, in this order: the match filter on the whole line, then the fields, then the
// extracted part, then masking; last, the CRs that end the key are dropped, as they are from
// every line, so a field that ends in CR counts as the field without it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---- Field lists -------------------------------------------------------------------------

// Fields `first` to `last`, numbered from 1; `last` is open_end for "N-".
struct FieldRange {
    std::size_t first = 1;
    std::size_t last = 1;
};
constexpr std::size_t open_end = SIZE_MAX;

// Ranges in ascending order, disjoint and not touching: a field is taken once, in line order,
// however often and in whatever order the list names it.
struct FieldList {
    std::vector<FieldRange> ranges;
};

// Reads a list as cut does: ranges "N", "N-M", "N-" and "-M" separated by commas or blanks.
// False with the reason in `error` (the message without the program's name).
bool parse_field_list(std::string_view list, FieldList& fields, std::string& error);

// ---- Fields ------------------------------------------------------------------------------

// How a line falls into fields: on runs of spaces and tabs, leading and trailing ones ignored
// (as awk does by default; the fields taken are joined by one space), or on every `delimiter`
// byte (as cut does; a line without the delimiter is taken whole).
struct FieldSplit {
    bool on_blanks = true;
    char delimiter = '\t';
};

// The delimiter given as an option value: exactly one byte. False with the reason in `error`.
bool parse_delimiter(std::string_view value, char& delimiter, std::string& error);

// The selected fields of `line` joined by the delimiter: a part of `line` itself when they
// stand together in it, otherwise written into `joined`. Empty when the line has none of them.
std::string_view select_fields(std::string_view line, const FieldList& fields, const FieldSplit& split,
                               std::string& joined);

// ---- Masking -----------------------------------------------------------------------------

// The placeholders masking puts in place of numbers and ids.
inline constexpr std::string_view uuid_placeholder = "<UUID>";
inline constexpr std::string_view ipv4_placeholder = "<IP>";
inline constexpr std::string_view hex_placeholder = "<HEX>";
inline constexpr std::string_view number_placeholder = "<N>";

// Replaces, one kind after the other:
//   UUIDs: 8-4-4-4-12 hexadecimal digits joined by '-', with no letter or digit right before or
//     after, by <UUID>;
//   IPv4 addresses: four groups of 1 to 3 decimal digits joined by '.', with no digit or dot
//     right before or after, by <IP>;
//   long hexadecimal ids: runs of 8 or more hexadecimal digits, with no hexadecimal digit right
//     before or after, holding at least one decimal digit and one letter, by <HEX>;
//   numbers: every run of decimal digits left, by <N>.
// Returns a view of `line` (nothing masked), of `out` or of `spare`, valid until they change.
std::string_view mask_line(std::string_view line, std::string& out, std::string& spare);

// ---- Regular expressions -----------------------------------------------------------------
//
// Perl-compatible regular expressions from PCRE2, compiled once with its JIT, over bytes (no
// UTF-8 decoding), case-sensitive unless the pattern says (?i). A match that takes more than
// pattern_match_limit steps of the matcher fails instead of running on.

constexpr std::uint32_t pattern_match_limit = 1'000'000;

struct CompiledPattern;  // the library's compiled code, shared read-only by every thread
struct PatternDeleter {
    void operator()(CompiledPattern* pattern) const;
};
using Pattern = std::unique_ptr<CompiledPattern, PatternDeleter>;

// Compiles `source`; a null pattern with the library's reason in `error` when it is bad.
Pattern compile_pattern(std::string_view source, std::string& error);

// Per-thread room for matching: the library's match data, match context and JIT stack.
struct MatchRoom;
struct MatchRoomDeleter {
    void operator()(MatchRoom* room) const;
};
using MatchScratch = std::unique_ptr<MatchRoom, MatchRoomDeleter>;

enum class MatchOutcome { found, not_found, failed };

// Looks for the first match in `text`. `part` is then the first capture group, or the whole
// match when the pattern has none (or the group took no part: empty). With `not_empty` the
// match must not be empty: the first non-empty one is taken, as grep -o does. On failure (the
// match limit) `scratch` keeps the reason for match_failure_text.
MatchOutcome find_match(const CompiledPattern& pattern, MatchScratch& scratch, std::string_view text, bool not_empty,
                        std::string_view& part);

// The library's text for the last failure of find_match with this scratch.
std::string match_failure_text(const MatchScratch& scratch);

// ---- The whole recipe --------------------------------------------------------------------

struct KeyRecipe {
    Pattern match;              // count only the lines it matches (or, inverted, does not)
    bool invert_match = false;
    FieldList fields;           // none: the whole line
    FieldSplit split;
    Pattern extract;            // count the first capture group (or match) of a matching line
    bool mask = false;
};

// Whether the recipe changes anything; without it lines are counted as they are.
bool recipe_changes_lines(const KeyRecipe& recipe);

// One thread's working room for making keys, reused from line to line so that a key costs no
// allocation of its own once the room has grown to the longest key.
struct KeyScratch {
    std::string joined;
    std::string masked;
    std::string spare;
    MatchScratch match;  // match_failure_text(match) tells why a key failed
};

enum class KeyOutcome { counted, skipped, failed };

// The key of `line` under the recipe: counted (in `key`, a view of the line or of the
// scratch, valid until the next call), skipped (no match), or failed (the match limit).
KeyOutcome make_key(const KeyRecipe& recipe, KeyScratch& scratch, std::string_view line, std::string_view& key);
