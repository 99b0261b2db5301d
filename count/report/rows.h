#pragma once
// The report row, "%7lu  %s": the count right-aligned in at least row_count_width columns, two
// spaces, the text. Written here and read back here, so a merge of reports reads exactly the
// counts and texts they were made of.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "count/engine/engine.h"

constexpr std::size_t row_count_width = 7;  // the count's least width; larger counts widen it

// ---- Writing -------------------------------------------------------------------------------

// Most bytes a row's head takes: 20 digits and the two spaces.
constexpr std::size_t row_head_room = 22;

// Writes the count right-aligned in at least row_count_width columns and the two spaces after
// it into `at`, which has room for row_head_room bytes; returns the bytes written. Inline: the
// printing of millions of rows calls it once a row.
inline std::size_t put_row_head(char* at, std::uint64_t count) {
    char digits[20];
    std::size_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count > 0);
    std::size_t width = std::max(n, row_count_width);
    std::memset(at, ' ', width - n);
    std::memcpy(at + width - n, digits + sizeof digits - n, n);
    at[width] = ' ';
    at[width + 1] = ' ';
    return width + 2;
}

// Appends one row, formatted by hand.
void append_row(std::string& text, std::uint64_t count, const char* bytes, std::size_t length);

// One row as a string of its own.
std::string format_row(std::uint64_t count, const char* text, std::size_t length);

// ---- Reading -------------------------------------------------------------------------------

// One report row as the report prints it: the count (1 or more, at most 64 bits) right-aligned
// in at least row_count_width columns, two spaces, then a text with no NUL (which may end in
// CR). `line` is the row without its LF. Returns false for anything else.
using ParsedRow = CountedText;
bool parse_row(const char* line, std::size_t length, ParsedRow& row);

// parse_row as the engine reads counted lines (see CountedTextReader); it leaves the line as it is.
bool read_text_row(char* line, std::size_t length, CountedText& row);
