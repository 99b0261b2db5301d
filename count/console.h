#pragma once
// The console front end: application options, FILE or standard input, the report.
#include <string>
#include <vector>

#include "count/run_result.h"

// Fills `result` (replacing what it held) with the rows, the summary and the status.
void run_app(RunResult& result, const std::vector<std::string>& arguments);
