#pragma once
// The form of one input of a merge: text rows, a TSV report or JSON Lines, told by its first
// byte, with the TSV header taken off before the rows are read.
#include <cstdint>
#include <cstdio>

#include "count/engine/engine.h"

struct MergeInput {
    CountedTextReader read = nullptr;  // how its rows read
    std::uint64_t lines_before = 0;    // lines taken off before the rows: the TSV header
};

// Looks at the start of `stream`, which nothing has read from yet, without taking any of it
// but a TSV header. False when the input begins as a TSV report but with no header one prints.
bool start_merge_input(std::FILE* stream, MergeInput& input);
