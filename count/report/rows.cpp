#include "count/report/rows.h"

#include <algorithm>
#include <cstring>

// ---- Writing -------------------------------------------------------------------------------

void append_row(std::string& text, std::uint64_t count, const char* bytes, std::size_t length) {
    char head[row_head_room];
    text.append(head, put_row_head(head, count));
    text.append(bytes, length);
}

std::string format_row(std::uint64_t count, const char* text, std::size_t length) {
    std::string row;
    append_row(row, count, text, length);
    return row;
}

// ---- Reading -------------------------------------------------------------------------------

namespace {

// Reads the decimal digits at `digits` into `value`; false past 64 bits.
bool read_count(const char* digits, std::size_t length, std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        auto digit = static_cast<std::uint64_t>(digits[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Only what the report itself prints is a row: the padding must be the report's, a count has
// no leading zero, and a text can hold no NUL, as no counted line can. A text is every byte up
// to the LF, CRs at its end included: a line's CRs before a NUL stay in its text.
bool parse_row(const char* line, std::size_t length, ParsedRow& row) {
    std::size_t pad = 0;
    while (pad < length && line[pad] == ' ') ++pad;
    std::size_t digits_end = pad;
    while (digits_end < length && is_digit(line[digits_end])) ++digits_end;
    std::size_t digits = digits_end - pad;
    if (digits == 0 || line[pad] == '0') return false;
    if (pad != (digits < row_count_width ? row_count_width - digits : 0)) return false;
    if (length - digits_end < 2 || line[digits_end] != ' ' || line[digits_end + 1] != ' ') return false;
    if (!read_count(line + pad, digits, row.count)) return false;
    row.text = line + digits_end + 2;
    row.length = length - digits_end - 2;
    return std::memchr(row.text, '\0', row.length) == nullptr;
}

bool read_text_row(char* line, std::size_t length, CountedText& row) {
    return parse_row(line, length, row);
}
