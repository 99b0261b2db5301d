#pragma once
// Counting, as the program calls it: each command fills a RunResult (replacing what it held)
// that print_result prints. Never includes X.
#include <string>
#include <vector>

#include "count/report/report.h"

// The names of the application options that the common-option parser passes on: every long
// option, bare and followed by "=".
std::vector<std::string> app_option_names();

// The console front end: application options, FILE or standard input, the report.
void run_app(RunResult& result, const std::vector<std::string>& arguments);

// The same, with the status line of a long count drawn on standard error when it is a
// terminal, and erased again before this returns.
void run_app_with_status_line(RunResult& result, const std::vector<std::string>& arguments);

// `--logic merge [-n N] [--ignore-case] [--min-count N] [--sort count|alpha] [FILE...]`:
// reads report rows from each FILE in order (standard input when none), adds the counts of
// equal texts (of equal folded texts with --ignore-case, shown in the spelling met first) and
// reports the sum as a count of the original lines would. Input that is not all rows is
// refused whole: one error line, status 1, no report.
void run_merge(RunResult& result, const std::vector<std::string>& arguments);

// Self-test: counts the built-in sample through a temporary file and checks the result.
void run_selftest(RunResult& result);

// The example run: run_app on "example.txt" in a new /tmp/linetally-mock-XXXXXX directory,
// named by its full path (the working directory stays as it is), caption last.
void run_example(RunResult& result);
