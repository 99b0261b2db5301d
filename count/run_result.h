#pragma once
// What every engine operation fills instead of printing, and the one place that prints it.
#include <string>
#include <vector>

struct RunResult {
    std::vector<std::string> out;  // standard output lines, without newline
    std::vector<std::string> err;  // standard error lines, without newline
    int status = 0;                // 0 success, 1 run-time failure, 2 usage error
};

// printf-style formatting into a new string.
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes out lines to stdout, flushes, err lines to stderr, flushes.
// Returns false when standard output could not be written; the write error has then
// already been reported on standard error ("linetally: write error: ...").
bool print_result(const RunResult& result);
