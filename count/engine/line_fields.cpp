// Field lists as cut reads them, and the fields of a line.
#include <algorithm>
#include <cstring>

#include "count/engine/line_keys.h"

// ---- Field lists -------------------------------------------------------------------------

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns false in every case, so a parser can set the reason and leave in one return statement.
bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

std::string quoted(std::string_view text) {
    std::string quoted_text(1, '\'');
    quoted_text.append(text);
    quoted_text += '\'';
    return quoted_text;
}

// One element of the list being read: "N", "N-M", "N-" or "-M".
struct ListElement {
    // A dash has been read, so `first` is settled and further digits belong to the upper end.
    bool dash = false;
    bool has_first = false;
    bool has_last = false;
    std::size_t first = 0;  // before the dash
    // Restarts at 0 after a dash, so the same digit code reads both ends of a range.
    std::size_t value = 0;  // the number being read
};

// Closes the element at a comma, a blank or the end of the list, and resets it for the next one.
// An empty list or two separators in a row arrive here with no dash and value 0, so they get the
// "numbered from 1" error.
bool end_element(ListElement& element, FieldList& fields, std::string& error) {
    if (!element.dash) {
        if (element.value == 0) return fail(error, "fields are numbered from 1");
        fields.ranges.push_back({element.value, element.value});
    } else if (!element.has_first && !element.has_last) {
        return fail(error, "invalid range with no endpoint: -");
    } else if (!element.has_last) {
        fields.ranges.push_back({element.first, open_end});
    } else {
        // "-0" ends here as well: its lower end is 1 and 0 is below that. Equal ends such as "3-3"
        // pass.
        if (element.value < element.first) return fail(error, "invalid decreasing range");
        fields.ranges.push_back({element.first, element.value});
    }
    element = ListElement{};
    return true;
}

// Takes the number read so far as the lower end, or 1 for "-M". A second dash, as in "1-2-3", is
// refused.
bool start_range(ListElement& element, std::string& error) {
    if (element.dash) return fail(error, "invalid field range");
    if (element.has_first && element.value == 0) return fail(error, "fields are numbered from 1");
    element.dash = true;
    element.first = element.has_first ? element.value : 1;
    element.value = 0;
    return true;
}

// Adds a digit to the number read so far; a number that reaches open_end is too large.
bool add_digit(std::string_view list, std::size_t at, ListElement& element, std::string& error) {
    (element.dash ? element.has_last : element.has_first) = true;
    auto digit = static_cast<std::size_t>(list[at] - '0');
    // Tested before multiplying, so the number cannot wrap. With a 64-bit size_t the largest
    // number accepted is 18446744073709551614, one below open_end, which therefore stays free to
    // mean "no upper end".
    if (element.value > (open_end - 1 - digit) / 10) {
        // Widens to the whole run of digits around `at`, so the message quotes the full number and
        // not just the part read so far.
        std::size_t begin = at;
        while (begin > 0 && is_digit(list[begin - 1])) --begin;
        std::size_t end = at;
        while (end < list.size() && is_digit(list[end])) ++end;
        return fail(error, "field number " + quoted(list.substr(begin, end - begin)) + " is too large");
    }
    element.value = element.value * 10 + digit;
    return true;
}

// Sorts the ranges and joins those that overlap or touch.
void settle_ranges(FieldList& fields) {
    std::vector<FieldRange>& ranges = fields.ranges;
    std::sort(ranges.begin(), ranges.end(), [](const FieldRange& a, const FieldRange& b) { return a.first < b.first; });
    std::size_t kept = 0;
    for (const FieldRange& range : ranges) {
        // open_end is tested first because adding 1 to it would wrap to 0. The + 1 joins
        // neighbours: "5-7,1-2,3" sorts to 1-2, 3, 5-7 and settles as 1-3, 5-7.
        if (kept > 0 && (ranges[kept - 1].last == open_end || range.first <= ranges[kept - 1].last + 1)) {
            ranges[kept - 1].last = std::max(ranges[kept - 1].last, range.last);
            continue;
        }
        // Compacts in place: `kept` never runs ahead of the range being read, so no unread range
        // is overwritten.
        ranges[kept++] = range;
    }
    ranges.resize(kept);
}

}  // namespace

bool parse_field_list(std::string_view list, FieldList& fields, std::string& error) {
    fields.ranges.clear();
    ListElement element;
    // Runs one step past the last character, so the end of the list closes its element just as a
    // comma does.
    for (std::size_t at = 0;; ++at) {
        bool at_end = at == list.size();
        if (at_end || list[at] == ',' || is_blank(list[at])) {
            if (!end_element(element, fields, error)) return false;
            if (at_end) break;
        } else if (list[at] == '-') {
            if (!start_range(element, error)) return false;
        } else if (is_digit(list[at])) {
            if (!add_digit(list, at, element, error)) return false;
        } else {
            return fail(error, "invalid field value " + quoted(list.substr(at)));
        }
    }
    // selected() relies on this order. When parsing fails, `fields` keeps the unsorted ranges read
    // up to the error.
    settle_ranges(fields);
    return true;
}

bool parse_delimiter(std::string_view value, char& delimiter, std::string& error) {
    // Counts bytes, so a character that takes several bytes in UTF-8 is refused too.
    if (value.size() != 1) return fail(error, "the delimiter must be a single character");
    delimiter = value[0];
    return true;
}

// ---- Fields ------------------------------------------------------------------------------

namespace {

// The fields taken so far: a part of the line while they stand in it joined by exactly one
// delimiter, copied into `joined` from the first one that does not.
struct TakenFields {
    std::string_view line;
    char join = ' ';
    std::string& joined;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool any = false;
    bool copied = false;

    // Fields must come in line order. With a space as join, taking fields 1 and 2 of "a b c" just
    // widens the view to "a b"; taking 1 and 3 copies "a c" into `joined`.
    void take(std::size_t field_begin, std::size_t field_end) {
        if (!any) {
            any = true;
            begin = field_begin;
            end = field_end;
            return;
        }
        // Two blanks or a tab between fields fail this test when the join is a space, so the copy
        // gets the single space.
        if (!copied && field_begin == end + 1 && line[end] == join) {
            end = field_end;
            return;
        }
        if (!copied) {
            // Assigning drops whatever an earlier line left in `joined`.
            joined.assign(line.data() + begin, end - begin);
            copied = true;
        }
        joined += join;
        joined.append(line.data() + field_begin, field_end - field_begin);
    }

    std::string_view result() const {
        if (copied) return joined;
        return any ? line.substr(begin, end - begin) : line.substr(0, 0);
    }
};

// Whether field `index` is selected; `range` walks the list as the index grows. Sets `past_all`
// once no later field can be.
bool selected(const FieldList& fields, std::size_t& range, std::size_t index, bool& past_all) {
    // `index` must not decrease between calls, as `range` only moves forward. For ranges 1-2 and
    // 5, index 3 moves on to the second range and is not selected; index 6 sets `past_all`.
    const std::vector<FieldRange>& ranges = fields.ranges;
    while (range < ranges.size() && ranges[range].last < index) ++range;
    past_all = range == ranges.size();
    return !past_all && index >= ranges[range].first;
}

void take_blank_fields(std::string_view line, const FieldList& fields, TakenFields& taken) {
    std::size_t range = 0;
    bool past_all = false;
    std::size_t at = 0;
    for (std::size_t index = 1;; ++index) {
        while (at < line.size() && is_blank(line[at])) ++at;
        // Trailing blanks end the scan here, before they could count as an empty field.
        if (at == line.size()) return;
        std::size_t begin = at;
        while (at < line.size() && !is_blank(line[at])) ++at;
        if (selected(fields, range, index, past_all)) taken.take(begin, at);
        if (past_all) return;
    }
}

// Every delimiter ends a field, so empty ones count: "a,,b" split on commas has an empty field 2,
// and "a," ends with one.
void take_delimited_fields(std::string_view line, const FieldList& fields, char delimiter, TakenFields& taken) {
    std::size_t range = 0;
    bool past_all = false;
    std::size_t begin = 0;
    for (std::size_t index = 1;; ++index) {
        const void* found = std::memchr(line.data() + begin, delimiter, line.size() - begin);
        std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - line.data()) : line.size();
        if (selected(fields, range, index, past_all)) taken.take(begin, end);
        if (past_all || !found) return;
        begin = end + 1;
    }
}

}  // namespace

std::string_view select_fields(std::string_view line, const FieldList& fields, const FieldSplit& split,
                               std::string& joined) {
    if (line.empty()) return line;
    // Without this test such a line would be a lone field 1, and a list of "2" would give an empty
    // key.
    if (!split.on_blanks && !std::memchr(line.data(), split.delimiter, line.size())) return line;
    TakenFields taken{line, split.on_blanks ? ' ' : split.delimiter, joined};
    if (split.on_blanks) take_blank_fields(line, fields, taken);
    else take_delimited_fields(line, fields, split.delimiter, taken);
    return taken.result();
}
