#pragma once
// The chunks of the parallel reader and what its scans record in them: plain lines, or lines
// that carry a count. Shared by count/engine/parallel_reader.cpp and parallel_rows.cpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "count/engine/count_table.h"
#include "count/engine/engine.h"
#include "count/engine/key_hash.h"

// A line of a chunk, or several equal ones: their first spelling and how many there were.
struct LineRecord {
    std::uint64_t hash;   // of its key
    std::size_t offset;   // of the first spelling's first byte in the chunk's bytes
    std::size_t length;   // of its key
    std::uint32_t count;  // lines it stands for (a chunk holds far fewer than 2^32)
};

// A counted line of a chunk: its text and its count, which may take all 64 bits.
struct RowRecord {
    std::uint64_t hash;
    std::size_t offset;   // of the text in the chunk's bytes
    std::size_t length;   // of the text, which is the whole key
    std::uint64_t count;
};

struct KeyRecipe;
struct KeyScratch;

struct Chunk {
    // The plan. From a file: the lines that begin in [start, end) of the file, read by the
    // worker. From a pipe: the lines in `bytes`, which the calling thread filled.
    bool from_file = false;
    bool first_of_stream = false;  // a line begins at `start`
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t stream_end = 0;  // the file's size when the count began

    char* bytes = nullptr;  // one byte beyond `size` stays free for an LF
    std::size_t capacity = 0;
    std::size_t size = 0;

    std::vector<std::vector<LineRecord>> ranges;  // records by the worker that counts them, in line order
    std::vector<std::uint64_t> recent;
    std::uint64_t lines = 0;
    std::uint64_t lines_end = 0;  // file offset after its last line; 0 when it has none
    bool runs_on = false;         // that line has met a NUL and goes on past lines_end
    bool file_ended = false;      // the file ended before the chunk's end
    bool shrunk = false;          // it ended before stream_end: the input ends in this chunk
    int error = 0;

    // Counted lines ("rows"): their records by the worker that counts them, and what the calling thread checks
    // chunk by chunk once the round is over. A scan stops at a faulty row.
    CountedTextReader read_row = nullptr;  // how a line reads as a text and its count
    std::vector<std::vector<RowRecord>> row_ranges;
    std::size_t rows_begin = 0;     // offset of the first row in `bytes`
    std::uint64_t rows_sum = 0;     // of the counts before a faulty row, modulo 2^64
    bool rows_sum_wrapped = false;  // the sum passed 64 bits
    bool faulty_row = false;        // the last line scanned is not a row

    // Keys, when a recipe makes them of the lines (count/engine/line_keying.cpp): the records
    // of `ranges` then hold offsets in `keys`, which keeps the first spelling of each. A key
    // that fails stops the scan.
    const KeyRecipe* recipe = nullptr;
    KeyScratch* key_scratch = nullptr;  // the scanning worker's
    std::string keys;
    bool key_failed = false;
    std::string key_failure;
};

// Which of `workers` counts the keys of a partition: each takes a run of partitions of its own
// (none when there are more workers than partitions in use).
inline std::size_t owner_of_partition(std::size_t partition, std::size_t workers) {
    return partition * workers / partitions_in_use(count_table);
}

// The worker that counts a hash's key.
inline std::size_t range_of(std::uint64_t hash, std::size_t workers) {
    return owner_of_partition(partition_of(count_table, hash), workers);
}

// Reads on until the line at `at` has its LF in the chunk, or a NUL (after which the scan
// needs none of its bytes), or the file ends, so that a line longer than the bytes read is
// scanned once more only, not once per read. False on a read error (left in the chunk).
bool read_to_line_end(Chunk& chunk, int descriptor, std::uint64_t read_from, std::size_t at, bool& at_end);

// ---- Reads past the chunk's bytes (count/engine/parallel_line_ends.cpp) -------------------------

// Reads on from the end of the chunk's bytes (at `read_from` + its size) to the next LF, or the
// end of the file, keeping none of the bytes: the rest of a line that has met a NUL. Sets
// `lines_end` after that LF, or at the end. False on a read error (left in the chunk).
bool pass_line_end(Chunk& chunk, int descriptor, std::uint64_t read_from);

// The same from `lines_end` on, for a line that goes on past the chunks counted. Returns 0 or
// the errno of a failed read.
int pass_line_at(int descriptor, std::uint64_t stream_end, std::uint64_t& lines_end);

// After the chunk has been read from `offset` on: a file cut while it is read may hand over
// zeros in place of the bytes cut off, but only once its size has gone down, so the bytes the
// size no longer covers are dropped (not those before `size_before`, read earlier), and the
// file ends there.
void drop_bytes_past_end(Chunk& chunk, int descriptor, std::uint64_t offset, std::size_t size_before, bool& at_end);

// ---- Rows (count/engine/parallel_rows.cpp) -----------------------------------------------

void clear_rows(Chunk& chunk, std::size_t ranges, CountedTextReader read_row);

// Records the rows that begin at or after `begin` and before `limit`, as the line scan does
// lines, and stops after the first line the chunk's reader refuses.
template <bool fold>
void record_rows(Chunk& chunk, int descriptor, std::uint64_t read_from, std::size_t begin, std::size_t limit,
                 bool at_end);

// Adds the chunk's rows to the tally of the rows before it, or names in it the chunk's first
// fault: its faulty row, or the row whose count takes the total past 64 bits. False then.
bool take_rows(const Chunk& chunk, RowTally& tally);
