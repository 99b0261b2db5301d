#pragma once
// The console front end (see count/front/counting.h), and its progress hook.
#include <cstdint>
#include <string>
#include <vector>

#include "count/engine/engine.h"
#include "count/front/counting.h"

// run_app with `progress` called while the input is counted.
void run_app(RunResult& result, const std::vector<std::string>& arguments, const ProgressHook& progress);

// An option value read as a decimal number: leading blanks, an optional sign, then digits up
// to the first other character; no digits read as 0. Values beyond the signed 32-bit range
// saturate to its ends.
std::int32_t read_number(const std::string& text);
