#pragma once
// The counting engine: one process-wide table of distinct lines. Never includes X.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "count/run_result.h"

enum class SortOrder { count, alpha };

// The built-in six-line sample shared by the self-test and the example run.
extern const char sample_text[];
constexpr std::size_t sample_length = 38;

// Self-test: counts the sample through a temporary file and checks the result.
void run_selftest(RunResult& result);
