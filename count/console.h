#pragma once
// The console front end: application options, FILE or standard input, the report.
#include <cstdint>
#include <string>
#include <vector>

#include "count/progress.h"
#include "count/run_result.h"

// Fills `result` (replacing what it held) with the rows, the summary and the status.
void run_app(RunResult& result, const std::vector<std::string>& arguments);

// The same, with `progress` called while the input is counted (see count/progress.h).
void run_app(RunResult& result, const std::vector<std::string>& arguments, const ProgressHook& progress);

// ---- Helpers of the report, exposed for their tests ----------------------------------------

// An option value read as a decimal number: leading blanks, an optional sign, then digits up
// to the first other character; no digits read as 0. Values beyond the signed 32-bit range
// saturate to its ends.
std::int32_t read_number(const std::string& text);

// One report row: "%7lu  %s" of the count and the text.
std::string format_row(std::uint64_t count, const char* text, std::size_t length);
