#pragma once
// Rows of the machine-readable reports read back: TSV (after its header) and JSON Lines, so
// they merge as the text rows do. A line is a row only when it holds what such a report
// prints: a count of 1 or more that fits in 64 bits and a text that could be a counted line,
// one without NUL or LF.
//
// The readers have the engine's form (CountedTextReader): each undoes the escapes of the text
// in place, over the line's own bytes, and leaves the text there.
#include <cstddef>
#include <cstdint>

#include "count/engine/engine.h"

enum class ReportForm { text, tsv, jsonl };

// The form of a report, told by its first byte: "c" begins the TSV header, "{" a JSON Lines
// row; text rows begin with a blank or a digit.
ReportForm report_form(char first_byte);

// The longest header a TSV report has.
constexpr std::size_t longest_tsv_header = 32;

// The share columns a TSV header announces between the count and the line: "count", then
// "percent" and "cumulative" as --percent and --cumulative add them, then "line". `line` is
// the header without its LF; false when it is not one a report prints.
bool parse_tsv_header(const char* line, std::size_t length, std::size_t& share_columns);

// One TSV row without its LF: the count, `shares` shares (read as numbers and passed over),
// and the text with its escapes undone ("\t", "\\", "\r", "\n", "\xHH").
template <std::size_t shares>
bool read_tsv_row(char* line, std::size_t length, CountedText& row);

// The TSV reader for rows under a header of `share_columns` shares.
CountedTextReader tsv_row_reader(std::size_t share_columns);

// One JSON Lines row without its LF: an object of "count" (a JSON integer), "line" (a JSON
// string), optionally "line_base64" (then the exact bytes of the text, which "line" only shows),
// "percent" and "cumulative" (numbers, passed over), in any order, each at most once, with any
// JSON white space between.
bool read_jsonl_row(char* line, std::size_t length, CountedText& row);
