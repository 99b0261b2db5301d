#pragma once
// Merging reports: the rows of earlier counts added together and reported as one count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "count/run_result.h"

// `--logic merge [-n N] [--ignore-case] [--min-count N] [--sort count|alpha] [FILE...]`:
// reads report rows from each FILE in order (standard input when none), adds the counts of
// equal texts (of equal folded texts with --ignore-case, shown in the spelling met first) and
// fills `result`, replacing what it held, with the report a count of the original lines would
// give. Input that is not all rows is refused whole: one error line, status 1, no report.
void run_merge(RunResult& result, const std::vector<std::string>& arguments);

// One report row as the report prints it: the count (1 or more, at most 64 bits) right-aligned
// in at least seven columns, two spaces, then a text with no NUL (which may end in CR).
// `line` is the row without its LF. Returns false for anything else.
struct ParsedRow {
    std::uint64_t count = 0;
    const char* text = nullptr;
    std::size_t length = 0;
};
bool parse_row(const char* line, std::size_t length, ParsedRow& row);
