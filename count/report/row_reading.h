#pragma once
// Rows of the machine-readable reports read back: TSV (after its header) and JSON Lines, so
// they merge as the text rows do. A line is a row only when it holds what such a report
// prints: a count of 1 or more that fits in 64 bits and a text no counted line could lack,
// one without NUL or LF that does not end in CR.
#include <cstddef>
#include <cstdint>
#include <string>

enum class ReportForm { text, tsv, jsonl };

// The form of a report, told by its first byte: "c" begins the TSV header, "{" a JSON Lines
// row; text rows begin with a blank or a digit.
ReportForm report_form(char first_byte);

// The share columns a TSV header announces between the count and the line: "count", then
// "percent" and "cumulative" as --percent and --cumulative add them, then "line".
struct TsvColumns {
    std::size_t shares = 0;
};

// `line` is the header without its LF; false when it is not one that a report prints.
bool parse_tsv_header(const char* line, std::size_t length, TsvColumns& columns);

// One TSV row without its LF: the count, the shares (read as numbers and passed over), and
// the text with its escapes undone ("\t", "\\", "\r", "\n", "\xHH"). The text replaces what
// `text` held. Returns false for anything that is not such a row.
bool parse_tsv_row(const char* line, std::size_t length, const TsvColumns& columns, std::uint64_t& count,
                   std::string& text);

// One JSON Lines row without its LF: an object of "count" (a JSON integer), "line" (a JSON
// string), optionally "line_base64" (then the exact bytes of the text, which "line" only shows),
// "percent" and "cumulative" (numbers, passed over), in any order, each at most once, with any
// JSON white space between. The text replaces what `text` held. Returns false for anything else.
bool parse_jsonl_row(const char* line, std::size_t length, std::uint64_t& count, std::string& text);
