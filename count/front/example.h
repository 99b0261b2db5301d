#pragma once
// The example run: the sample written to a fresh temporary directory and counted there.
#include "count/report/run_result.h"

// run_app on "example.txt" in a new /tmp/linetally-mock-XXXXXX directory, caption last.
void run_example(RunResult& result);
