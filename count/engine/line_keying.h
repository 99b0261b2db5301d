#pragma once
// Counting the keys that a recipe makes of lines (count/engine/line_keys.h), on one thread and
// in the chunks of the parallel reader. Without a recipe none of this runs: lines are counted
// by the readers' own loops.
#include <cstddef>
#include <cstdint>
#include <string>

#include "count/engine/line_keys.h"
#include "count/engine/parallel_chunks.h"
#include "count/engine/table_internals.h"

// What the readers need to count keys, and where a failed key leaves its reason.
struct LineKeying {
    const KeyRecipe* recipe = nullptr;
    std::string failure;
};

// A line in the read bytes: up to and including its LF (or the end of the stream), and its
// text, which the engine counts: the bytes before its first NUL, without the CRs that end it.
// `*end` must be an LF. False when no LF comes before `end` and more bytes may follow. A line
// that has met a NUL is found all the same, its LF still to come: it then takes every byte up
// to `end`, and the caller passes over the rest of it up to its LF without keeping it.
struct FoundLine {
    std::size_t raw_length = 0;
    std::size_t text_length = 0;
    bool runs_on = false;  // it has met a NUL, and its LF is not among the bytes yet
};
bool find_line(const char* begin, const char* end, bool at_end, FoundLine& line);

// ---- One thread ----------------------------------------------------------------------------

// The sequential reader's room: its batch, the scratch keys are made in, and a store for keys
// that are not a part of the read buffer, which lives until the batch is counted.
struct KeyedBatch {
    LineBatch batch;
    KeyScratch scratch;
    std::string store;
};

// Counts the key of every complete line in the buffer (and at the end of the stream the last
// one), as count_buffered_lines counts lines, `skipping` the rest of a line keyed at its NUL.
// False when a key failed: its reason is then in `keying`, and the lines before it are counted.
bool count_buffered_keys(ReadBuffer& buffer, KeyedBatch& keyed, bool at_end, bool& skipping, LineKeying& keying);

// ---- The parallel reader -------------------------------------------------------------------

// Records the keys of the lines that begin at or after `begin` and before `limit`, as
// record_lines records lines; a failed key stops the scan, its reason left in the chunk.
void record_keys(Chunk& chunk, int descriptor, std::uint64_t read_from, std::size_t begin, std::size_t limit,
                 bool at_end, bool fold);
