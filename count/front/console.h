#pragma once
// The console front end (see count/front/counting.h), and its progress hook.
#include <string>
#include <vector>

#include "count/engine/engine.h"
#include "count/front/counting.h"

// run_app with `progress` called while the input is counted.
void run_app(RunResult& result, const std::vector<std::string>& arguments, const ProgressHook& progress);
