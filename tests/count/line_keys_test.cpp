// What of a line is counted: field lists, fields, masking, regular expressions and the steps
// in their order, with masking also against the same rules written for sed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "count/engine/line_keys.h"

namespace {

using namespace std::string_literals;

// ---- Field lists -------------------------------------------------------------------------

std::string ranges_text(const FieldList& fields) {
    // Writes the parsed ranges back as text so that a table row compares as one string. A lone
    // field 1 shows as "1-1", which keeps it apart from the open range "1-".
    std::string text;
    for (const FieldRange& range : fields.ranges) {
        if (!text.empty()) text += ",";
        text += std::to_string(range.first) + "-" + (range.last == open_end ? "" : std::to_string(range.last));
    }
    return text;
}

// Ranges come back in rising order, and both overlapping and adjoining ones are merged: "2-4,3-6"
// gives 2-6, and "10-12,1-9" gives 1-12 because 9 and 10 touch. An open range swallows what lies
// above its start, so "1-,3" is just "1-". The largest number accepted here is 2^64 - 2; the next
// test shows 2^64 - 1 refused.
TEST(FieldList, ReadsCutListsIntoOrderedDisjointRanges) {
    struct Case {
        const char* list;
        const char* ranges;
    } cases[] = {
        {"1", "1-1"},           {"1,3", "1-1,3-3"},      {"2-4", "2-4"},        {"5-", "5-"},
        {"-3", "1-3"},          {"3,1", "1-1,3-3"},      {"1,2,3", "1-3"},      {"2-4,3-6", "2-6"},
        {"4-,2", "2-2,4-"},     {"1-,3", "1-"},          {"7 2\t1", "1-2,7-7"}, {"3-3", "3-3"},
        {"1,1,1", "1-1"},       {"10-12,1-9", "1-12"},   {"007", "7-7"},
        {"18446744073709551614", "18446744073709551614-18446744073709551614"},
    };
    for (const Case& c : cases) {
        FieldList fields;
        std::string error;
        // A list that fails to parse ends the test here, since its ranges would say nothing.
        ASSERT_TRUE(parse_field_list(c.list, fields, error)) << c.list << ": " << error;
        EXPECT_EQ(ranges_text(fields), c.ranges) << c.list;
    }
}

// The messages are compared in full, so the table also fixes which reason wins. A missing start
// counts as 1, so "-0" is the range 1 to 0 and is called decreasing, not numbered from 0. A bad
// value is quoted from its first bad byte on, as "1a" gives 'a' and "2;3" gives ';3', while a
// number that is too large is quoted without the ",3" that follows it.
TEST(FieldList, RefusesWhatCutRefusesWithItsReasons) {
    struct Case {
        const char* list;
        const char* message;
    } cases[] = {
        {"", "fields are numbered from 1"},
        {"0", "fields are numbered from 1"},
        {"1,0", "fields are numbered from 1"},
        {"0-3", "fields are numbered from 1"},
        {",", "fields are numbered from 1"},
        {"1,,2", "fields are numbered from 1"},
        {" 1", "fields are numbered from 1"},
        {"1,", "fields are numbered from 1"},
        {"3-1", "invalid decreasing range"},
        {"-0", "invalid decreasing range"},
        {"-", "invalid range with no endpoint: -"},
        {"1,-", "invalid range with no endpoint: -"},
        {"1-2-3", "invalid field range"},
        {"1--2", "invalid field range"},
        {"a", "invalid field value 'a'"},
        {"1a", "invalid field value 'a'"},
        {"+1", "invalid field value '+1'"},
        {"1-+2", "invalid field value '+2'"},
        {"2;3", "invalid field value ';3'"},
        {"18446744073709551615", "field number '18446744073709551615' is too large"},
        {"1-99999999999999999999999,3", "field number '99999999999999999999999' is too large"},
    };
    for (const Case& c : cases) {
        FieldList fields;
        std::string error;
        EXPECT_FALSE(parse_field_list(c.list, fields, error)) << c.list;
        EXPECT_EQ(error, c.message) << "list '" << c.list << "'";
    }
}

// The delimiter is measured in bytes, not characters: "\xC2\xA7" is one character in UTF-8 but two
// bytes, so it is refused just like "ab" and the empty string.
TEST(FieldList, DelimiterIsExactlyOneByte) {
    char delimiter = 0;
    std::string error;
    EXPECT_TRUE(parse_delimiter(":", delimiter, error));
    EXPECT_EQ(delimiter, ':');
    EXPECT_TRUE(parse_delimiter("\t", delimiter, error));
    EXPECT_EQ(delimiter, '\t');
    for (const char* bad : {"", "ab", "\xC2\xA7"}) {
        EXPECT_FALSE(parse_delimiter(bad, delimiter, error)) << bad;
        EXPECT_EQ(error, "the delimiter must be a single character");
    }
}

// ---- Fields ------------------------------------------------------------------------------

FieldList list_of(const char* list) {
    // A list that does not parse is reported with EXPECT, because ASSERT needs a function
    // returning void. The caller then still gets whatever ranges were filled in.
    FieldList fields;
    std::string error;
    EXPECT_TRUE(parse_field_list(list, fields, error)) << error;
    return fields;
}

std::string fields_of(const std::string& line, const char* list, const FieldSplit& split) {
    std::string joined;
    // The selected key may be a view into joined, which dies on return, so it is copied into a
    // string of its own.
    return std::string(select_fields(line, list_of(list), split, joined));
}

// Runs of blanks separate fields and blanks at either end make no empty fields, so "  a  b\t\tc  "
// has exactly three. The order of the list does not matter: "3,1" and "1,3" both give "a c".
TEST(Fields, OnBlanksAsAwkDoes) {
    // The tab given here does not show in the keys: when splitting at blanks, the pieces are
    // joined by one space, as "a b c" from a line with two tabs in it shows.
    const FieldSplit blanks{true, '\t'};
    struct Case {
        std::string line;
        const char* list;
        std::string key;
    } cases[] = {
        {"a b c", "1", "a"},
        {"a b c", "2", "b"},
        {"  a  b\t\tc  ", "2", "b"},       // leading blanks and runs of them
        {"  a  b\t\tc  ", "1-", "a b c"},  // joined by one space
        {"a b c", "1,3", "a c"},
        {"a b c", "3,1", "a c"},          // line order, each once
        {"a b c", "2-", "b c"},
        {"a b c", "-2", "a b"},
        {"a b c", "4", ""},               // past the last field
        {"a b c", "2-9", "b c"},          // a range past the last field gives what there is
        {"", "1", ""},                    // no fields at all
        {" \t ", "1-", ""},
        {"a\rb c", "1", "a\rb"},          // CR is no blank
        {"a\vb c", "1", "a\vb"},
        {"x", "1", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(fields_of(c.line, c.list, blanks), c.key) << c.line << " -f " << c.list;
}

// Here two delimiters in a row do enclose an empty field, so "a::c" has three fields and its
// fields 1-2 are "a:". A line with no delimiter at all comes back whole even for field 2, while
// "a:b" has a delimiter and gives an empty key for field 3. Selected pieces are joined by the
// delimiter itself, as in "a:b:d" for fields 1, 2 and 4.
TEST(Fields, OnOneDelimiterAsCutDoes) {
    const FieldSplit colon{false, ':'};
    struct Case {
        std::string line;
        const char* list;
        std::string key;
    } cases[] = {
        {"a:b:c", "1", "a"},
        {"a:b:c", "2-", "b:c"},
        {"a:b:c", "1,3", "a:c"},
        {"a::c", "2", ""},          // an empty field
        {"a::c", "1-2", "a:"},
        {"a::c", "1,3", "a:c"},
        {":a", "1", ""},            // a delimiter at the start
        {"a:", "2", ""},            // and at the end
        {"a:", "1-", "a:"},
        {"a:b", "3", ""},           // past the last field
        {"a:b", "2-5", "b"},
        {"abc", "2", "abc"},        // no delimiter: the whole line, as cut prints it
        {"", "1", ""},
        {" a: b", "2", " b"},       // blanks are bytes like others
        {"a:b:c:d", "1,2,4", "a:b:d"},
    };
    for (const Case& c : cases) EXPECT_EQ(fields_of(c.line, c.list, colon), c.key) << c.line << " -f " << c.list;
    EXPECT_EQ(fields_of("a\tb\tc", "2", FieldSplit{false, '\t'}), "b");
    // Split at single spaces, "a b  c" is the four fields a, b, an empty one and c, so field 3 is
    // empty and field 4 is c. Splitting at blanks would find three fields.
    EXPECT_EQ(fields_of("a b  c", "3", FieldSplit{false, ' '}), "");  // a single space each
    EXPECT_EQ(fields_of("a b  c", "4", FieldSplit{false, ' '}), "c");
}

// One unbroken range needs no copying, and the pointers prove it. The line is a named variable
// because the returned view points into it and must not outlive it.
TEST(Fields, TogetherInTheLineTheyAreAViewOfIt) {
    std::string line = "a:b:c:d";
    std::string joined;
    std::string_view key = select_fields(line, list_of("2-3"), FieldSplit{false, ':'}, joined);
    EXPECT_EQ(key, "b:c");
    // The key "b:c" starts at offset 2 of "a:b:c:d", so its data must lie in the line itself and
    // not in joined.
    EXPECT_EQ(key.data(), line.data() + 2);
    key = select_fields(line, list_of("1,3"), FieldSplit{false, ':'}, joined);
    EXPECT_EQ(key, "a:c");
    // Fields 1 and 3 do not adjoin in the line, so they have to be put together in joined. Such a
    // key lasts only as long as joined stays unchanged.
    EXPECT_EQ(key.data(), joined.data());
}

// ---- Masking -----------------------------------------------------------------------------

std::string masked(const std::string& line) {
    std::string out, spare;
    // The result may point into one of the two buffers above, so it is copied before they go out
    // of scope.
    return std::string(mask_line(line, out, spare));
}

// The case with a letter before the UUID shows how the rules fall through. The x rules out <UUID>,
// so 550e8400 becomes <HEX> as a run of eight with a digit and a letter, the groups of four are
// too short for that and lose just their digits, and 446655440000 is twelve digits without a
// letter, hence <N>. Addresses need four groups of at most three digits with no digit or dot on
// either side, which is why "192.168.1.10." with its last dot is masked number by number.
TEST(Mask, ReplacesNumbersIdsAndAddresses) {
    struct Case {
        std::string line;
        std::string masked;
    } cases[] = {
        {"CRON[1055]: job 7", "CRON[<N>]: job <N>"},
        {"no digits here", "no digits here"},
        {"user42 v1.2.3", "user<N> v<N>.<N>.<N>"},
        {"from 10.0.0.1:8080", "from <IP>:<N>"},
        {"1.2.3.4.5", "<N>.<N>.<N>.<N>.<N>"},           // five groups: no address
        {"1234.5.6.7", "<N>.<N>.<N>.<N>"},              // a group of four digits
        {"ip=192.168.1.10.", "ip=<N>.<N>.<N>.<N>."},    // a dot right after
        {"(8.8.8.8)", "(<IP>)"},
        {"id 550e8400-e29b-41d4-a716-446655440000 ok", "id <UUID> ok"},
        {"550E8400-E29B-41D4-A716-446655440000", "<UUID>"},
        {"x550e8400-e29b-41d4-a716-446655440000", "x<HEX>-e<N>b-<N>d<N>-a<N>-<N>"},  // a letter before
        {"req 3f2a9b1c7d", "req <HEX>"},
        {"0x7ffd5a3b9c10", "<N>x<HEX>"},
        {"deadbeef 12345678 dead0beef", "deadbeef <N> <HEX>"},  // ids hold a digit and a letter
        {"a1b2c3d", "a<N>b<N>c<N>d"},                            // seven: too short for an id
        {"ab12cd34ef56gh", "<HEX>gh"},
        {"", ""},
        {"99999999999999999999999", "<N>"},
        {"\xC3\xA9t\xC3\xA9 2024", "\xC3\xA9t\xC3\xA9 <N>"},
    };
    for (const Case& c : cases) EXPECT_EQ(masked(c.line), c.masked) << c.line;
}

// The same rules written for sed, one kind after the other as documented.
const char* const sed_mask_script =
    ":u\n"
    "s/(^|[^0-9A-Za-z])[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"
    "([^0-9A-Za-z]|$)/\\1<UUID>\\2/\n"
    "tu\n"
    ":i\n"
    "s/(^|[^0-9.])[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}([^0-9.]|$)/\\1<IP>\\2/\n"
    "ti\n"
    "s/[0-9a-fA-F]{8,}/\\x01&\\x02/g\n"
    "s/\\x01([0-9]+)\\x02/\\1/g\n"
    "s/\\x01([a-fA-F]+)\\x02/\\1/g\n"
    "s/\\x01[0-9a-fA-F]*\\x02/<HEX>/g\n"
    "s/[0-9]+/<N>/g\n";

// Lines made of the pieces masking looks at, put together at random so that every rule meets
// every neighbour.
std::string random_line(std::mt19937& random) {
    static const char* const pieces[] = {
        "550e8400-e29b-41d4-a716-446655440000", "1.2.3.4", "255.255.255.255", "10.0.0", "1.2.3.4.5", "0",
        "42", "123456789", "deadbeef", "3f2a9b1c", "ABCDEF0123", "-", ".", " ", ":", "[", "]", "x", "g",
        "e", "a1", "id=", "\t", "\r", "é", "0x", "12.", ".7", "abcdef012345abcdef",
    };
    std::string line;
    // Zero to eight pieces, so empty lines occur too. The generator is used directly with a
    // remainder, and std::mt19937 yields the same numbers for the same seed on every standard
    // library.
    for (std::size_t n = random() % 9; n > 0; --n) line += pieces[random() % std::size(pieces)];
    return line;
}

// The random lines go through sed in one run, as a file, and its output is then walked in step
// with the same lines masked here. The fixed seed makes a failure repeatable.
TEST(Mask, SameAsTheSedRules) {
    std::mt19937 random(2024);
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i) lines.push_back(random_line(random));
    // mkstemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char input_path[] = "/tmp/linetally-mask-XXXXXX";
    int descriptor = mkstemp(input_path);
    ASSERT_GE(descriptor, 0);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    ASSERT_EQ(write(descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(descriptor);
    // The script goes to sed as a file, so its backslashes, quotes and dollar signs never pass
    // through the shell that popen starts.
    std::string script_path = std::string(input_path) + ".sed";
    std::FILE* script = std::fopen(script_path.c_str(), "w");
    ASSERT_NE(script, nullptr);
    std::fputs(sed_mask_script, script);
    std::fclose(script);
    // The C locale makes sed treat each byte as a character, as masking does, and gives ranges
    // such as a-f their plain byte order.
    std::string command = "LC_ALL=C sed -E -f " + script_path + " " + input_path;
    std::FILE* sed = popen(command.c_str(), "r");
    ASSERT_NE(sed, nullptr);
    std::string from_sed;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, sed)) > 0;) from_sed.append(buffer, got);
    // The output has been read to its end by now, so sed cannot be stuck on a full pipe while
    // pclose waits for it. A status of 0 rules out a script that sed could not run.
    EXPECT_EQ(pclose(sed), 0);
    // Both files are removed before the comparison, because the first difference found below
    // leaves the test at once.
    std::remove(input_path);
    std::remove(script_path.c_str());
    std::size_t at = 0;
    for (const std::string& line : lines) {
        // Each line owns the output up to the next line feed. With output "a\n<N>\n", the first
        // line is bytes 0 to 0 and at moves to 2, where the second begins. Running out of output
        // early fails as well.
        std::size_t end = from_sed.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        ASSERT_EQ(masked(line), from_sed.substr(at, end - at)) << "line '" << line << "'";
        at = end + 1;
    }
}

// ---- Regular expressions -----------------------------------------------------------------

Pattern compiled(const char* source) {
    // A source that does not compile is reported here but still returned, and search and other
    // callers then dereference the result. So sources passed in must be valid; broken ones belong
    // in the test below.
    std::string error;
    Pattern pattern = compile_pattern(source, error);
    EXPECT_TRUE(pattern) << source << ": " << error;
    return pattern;
}

// The library's message is passed on word for word, so these texts depend on its wording. "(*UTF)"
// at the start of a pattern asks for UTF mode from inside the pattern; it must be refused, or a
// pattern could change how the bytes of a line are matched.
TEST(Pattern, BadPatternsGiveTheLibrarysReason) {
    struct Case {
        const char* source;
        const char* reason;
    } cases[] = {
        {"(", "missing closing parenthesis"},
        {"[a-", "missing terminating ] for character class"},
        {"a{2,1}", "numbers out of order in {} quantifier"},
        {"*a", "quantifier does not follow a repeatable item"},
        {"\\", "\\ at end of pattern"},
        {"(*UTF)a", "using UTF is disabled by the application"},  // lines are bytes
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(compile_pattern(c.source, error)) << c.source;
        EXPECT_EQ(error, c.reason) << c.source;
    }
}

// Holds the matched part as a string of its own, because find_match gives a view that must not be
// used once the text or the scratch is gone.
struct Found {
    MatchOutcome outcome;
    std::string part;
};

Found search(const char* source, const std::string& text, bool not_empty) {
    Pattern pattern = compiled(source);
    MatchScratch scratch;
    std::string_view part;
    MatchOutcome outcome = find_match(*pattern, scratch, text, not_empty, part);
    return {outcome, std::string(part)};
}

// When a pattern has groups, the first one is the result and later ones are ignored. The demand
// for a non-empty match concerns the whole match, not the group: "a(b)?c" on "ac" is found with an
// empty part, since "ac" itself is not empty. "x*" on "abxxc" matches emptily at the start, so
// with the demand set the search moves on to "xx".
TEST(Pattern, TakesTheFirstGroupOrTheWholeMatch) {
    struct Case {
        const char* source;
        std::string text;
        bool not_empty;
        MatchOutcome outcome;
        std::string part;
    } cases[] = {
        {"HTTP/1\\.[01]\" ([0-9]{3})", "\"GET / HTTP/1.1\" 404 12", true, MatchOutcome::found, "404"},
        {"[0-9]+", "ab 123 45", true, MatchOutcome::found, "123"},
        {"([a-z]+)=([0-9]+)", "x=1 y=2", true, MatchOutcome::found, "x"},
        {"a(b)?c", "ac", true, MatchOutcome::found, ""},       // a group that took no part
        {"x*", "abxxc", true, MatchOutcome::found, "xx"},     // the first non-empty match, as grep -o
        {"x*", "abxxc", false, MatchOutcome::found, ""},
        {"x*", "abc", true, MatchOutcome::not_found, ""},
        {"^", "abc", true, MatchOutcome::not_found, ""},
        {"", "", false, MatchOutcome::found, ""},
        {"(?i)error", "An ERROR here", true, MatchOutcome::found, "ERROR"},
        {"error", "An ERROR here", true, MatchOutcome::not_found, ""},
        {"a.c", "a\xFF" "c", true, MatchOutcome::found, "a\xFF" "c"},  // bytes, not UTF-8
        {"b$", "ab", true, MatchOutcome::found, "b"},
    };
    for (const Case& c : cases) {
        Found found = search(c.source, c.text, c.not_empty);
        EXPECT_EQ(found.outcome, c.outcome) << c.source << " on " << c.text;
        // The part is checked for failed searches too, so a search without a match must leave it
        // empty.
        EXPECT_EQ(found.part, c.part) << c.source << " on " << c.text;
    }
}

// Forty letters a can be split into runs in 2^39 ways, and the b after them makes each split fail
// at the end anchor. The search has to give up with an outcome of its own, so that "could not
// tell" is not mistaken for "no match".
TEST(Pattern, ExponentialBacktrackingStopsAtTheMatchLimit) {
    Pattern pattern = compiled("(a+)+$");
    MatchScratch scratch;
    std::string_view part;
    std::string text(40, 'a');
    text += 'b';
    EXPECT_EQ(find_match(*pattern, scratch, text, false, part), MatchOutcome::failed);
    // The reason is read out of the scratch, so it is asked for before the scratch serves another
    // match.
    EXPECT_EQ(match_failure_text(scratch), "match limit exceeded");
    // The same scratch goes on to match other lines.
    EXPECT_EQ(find_match(*pattern, scratch, "aaa", false, part), MatchOutcome::found);
}

// ---- The steps in their order ------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::string line;
    KeyOutcome outcome;
    // Compared only when the outcome is counted; for the other outcomes it is left empty.
    std::string key;
};

// Collects the names of the cases that went wrong, so one comparison with an empty list shows all
// of them together. The cases share one scratch, so anything left over from one line that leaks
// into the next shows up here.
std::vector<std::string> failures(const KeyRecipe& recipe, const std::vector<KeyCase>& cases) {
    std::vector<std::string> failed;
    KeyScratch scratch;
    for (const KeyCase& c : cases) {
        std::string_view key;
        KeyOutcome outcome = make_key(recipe, scratch, c.line, key);
        // After a skipped or failed line the key has no meaning, so only the outcome is compared.
        if (outcome != c.outcome || (outcome == KeyOutcome::counted && key != c.key))
            failed.push_back(std::string(c.name) + ": got '" + std::string(key) + "'");
    }
    return failed;
}

// The patterns can succeed only in this order. "^GET " needs the whole line, while "^/" can match
// only after field 2 has been cut out of it. For "GET /api7/x 200" the field is "/api7/x", and the
// 7 before the second slash makes the extraction fail, which skips the line instead of counting an
// empty key.
TEST(LineKey, MatchThenFieldsThenExtractThenMask) {
    KeyRecipe recipe;
    recipe.match = compiled("^GET ");
    recipe.fields = list_of("2");
    recipe.extract = compiled("^/([a-z]+)/");
    recipe.mask = true;
    EXPECT_TRUE(recipe_changes_lines(recipe));
    std::vector<KeyCase> cases = {
        {"all steps", "GET /api7/x 200", KeyOutcome::skipped, ""},  // [a-z]+ then / does not match api7
        {"extracted", "GET /shop/item/4 200", KeyOutcome::counted, "shop"},
        {"no match", "POST /shop/ 200", KeyOutcome::skipped, ""},
        {"no extract", "GET shop 200", KeyOutcome::skipped, ""},
    };
    EXPECT_EQ(failures(recipe, cases), std::vector<std::string>{});
    // Allowing digits now proves that masking comes last. Masked first, the field would read
    // "/api<N>/x", and the "<" would stop the pattern before its closing slash. Extracting first
    // gives "api7", which is then masked to "api<N>".
    recipe.extract = compiled("^/([a-z0-9]+)/");
    cases = {{"masked after extract", "GET /api7/x 200", KeyOutcome::counted, "api<N>"}};
    EXPECT_EQ(failures(recipe, cases), std::vector<std::string>{});
}

// With no other step set, the key is the line itself. An empty line does not match "DEBUG" and is
// therefore counted, with an empty key that must not be taken for a skipped line.
TEST(LineKey, InvertedMatchCountsTheOthers) {
    KeyRecipe recipe;
    recipe.match = compiled("DEBUG");
    recipe.invert_match = true;
    std::vector<KeyCase> cases = {
        {"kept", "INFO up", KeyOutcome::counted, "INFO up"},
        {"dropped", "DEBUG x", KeyOutcome::skipped, ""},
        {"empty line kept", "", KeyOutcome::counted, ""},
    };
    EXPECT_EQ(failures(recipe, cases), std::vector<std::string>{});
}

// Field 1 of "a\r b" is "a\r", and the CR is dropped only after the field has been cut out. A key
// that consists of CRs alone becomes empty and still counts.
TEST(LineKey, CrAtTheEndOfAKeyGoesAsAtTheEndOfALine) {
    KeyRecipe recipe;
    recipe.fields = list_of("1");
    std::vector<KeyCase> cases = {
        {"field ending in CR", "a\r b", KeyOutcome::counted, "a"},
        {"CRs inside stay", "a\rb c", KeyOutcome::counted, "a\rb"},
        {"only CRs", "\r\r b", KeyOutcome::counted, ""},
    };
    EXPECT_EQ(failures(recipe, cases), std::vector<std::string>{});
    // With CR as the delimiter, field 1 of "a\rb" ends before the CR, so there is nothing left to
    // drop from "a".
    recipe.split = FieldSplit{false, '\r'};
    cases = {{"CR as the delimiter", "a\rb", KeyOutcome::counted, "a"}};
    EXPECT_EQ(failures(recipe, cases), std::vector<std::string>{});
}

// A match step that runs into the limit makes the outcome failed and not skipped, so the caller
// can report the line instead of losing it from the counts. The reason is found in the match part
// of the key's scratch.
TEST(LineKey, MatchLimitFailsTheKey) {
    KeyRecipe recipe;
    recipe.match = compiled("^(x+)+$");
    KeyScratch scratch;
    std::string_view key;
    // The line is a temporary that is gone after this statement, so the key must not be read
    // afterwards.
    EXPECT_EQ(make_key(recipe, scratch, std::string(60, 'x') + "!", key), KeyOutcome::failed);
    EXPECT_EQ(match_failure_text(scratch.match), "match limit exceeded");
    // A recipe with no step set leaves lines as they are; the recipe with all its steps set, in
    // the first of these tests, reports the opposite.
    EXPECT_FALSE(recipe_changes_lines(KeyRecipe{}));
}

}  // namespace
