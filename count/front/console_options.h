#pragma once
// Common options that reach the console front end (after `--logic run`).
#include <string>
#include <vector>

#include "count/report/report.h"

// Takes out or rejects the console common options. Returns true when the run is answered
// (help, version or an error in `result`); false to go on with the reduced `arguments`.
bool handle_console_options(std::vector<std::string>& arguments, RunResult& result);

// Appends the application's four usage lines.
void append_app_usage(std::vector<std::string>& lines);
