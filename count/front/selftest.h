#pragma once
// The built-in six-line sample shared by the self-test and the example run.
#include <cstddef>

extern const char sample_text[];
constexpr std::size_t sample_length = 38;
