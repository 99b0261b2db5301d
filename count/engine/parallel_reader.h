#pragma once
// Counting a large input on several threads, with exactly the table that counting it one line
// at a time gives. Used by read_lines when the engine has more than one thread.
//
// The input is cut into chunks at line boundaries, one per worker and round: a regular file is
// read by the workers themselves with pread, a pipe by the calling thread, which hands them
// blocks cut after their last LF. A pipe is counted on the calling thread alone until it has
// brought a few MB, so short and slow pipes are counted as they come. Each worker scans its
// chunk, folds repeats of a line within it into one record with a count, and sorts its records
// by the worker that owns their partition of the table. After the round every worker counts the
// records of its own partitions from all chunks in chunk order into count_table: partitions of
// its own need no lock, and in chunk order the first spelling of a key in the input is the
// first to reach its partition.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "count/engine/progress.h"

// Sizes the parallel reader works with; tests shrink them to put chunk seams everywhere.
struct ParallelTuning {
    std::size_t chunk_bytes = std::size_t{1} << 20;            // most bytes a worker takes per round
    std::size_t least_parallel_bytes = std::size_t{4} << 20;  // smaller inputs stay on one thread
    std::size_t helpers_that_start = SIZE_MAX;                 // later threads act as if they failed to start
};
extern ParallelTuning parallel_tuning;

enum class ParallelOutcome {
    declined,   // nothing was read: no regular file, or a small one; the sequential reader takes it
    finished,   // the file was read to its end (or to a read error)
    continues,  // the file grew: the stream is positioned after the last line counted
};

struct LineKeying;

// Reads a regular file with up to `threads` workers, from the descriptor's offset to the size
// it had at the start, or to `through` when that comes first. `error` receives the errno of a
// failed read, or key_failed when a key of `keying` failed (its reason left there); without
// `keying` whole lines are counted. The hook of `ticker` is called on this thread only, while it
// waits for the workers. The stream must have had nothing read through stdio.
ParallelOutcome read_file_in_parallel(std::FILE* stream, bool fold, ProgressTicker& ticker, std::size_t threads,
                                      int& error, LineKeying* keying = nullptr, std::uint64_t through = UINT64_MAX);

struct ByteSource;
struct InputSeam;

// Reads the rest of a source (a pipe, a decoded input) with up to `threads` workers;
// `unfinished` holds the bytes read after the last LF the calling thread counted. Before the
// last input, the unfinished line at the end is left in the seam's carry. Returns 0, the errno
// of a failed read, decode_failed or key_failed.
int read_pipe_in_parallel(ByteSource& source, bool fold, ProgressTicker& ticker, std::size_t threads,
                          std::vector<char>& unfinished, const InputSeam& seam, LineKeying* keying = nullptr);

// ---- Lines that carry a count -------------------------------------------------------------
//
// Read the same way: each line is read by `read` into a text counted with its count, and after
// every round the calling thread checks the chunks' lines in input order, so the first fault is
// found where reading line by line would find it.

// Reads the counted lines of a regular file as read_file_in_parallel counts its lines, from
// the descriptor's offset on; a fault stops it (finished).
ParallelOutcome read_counted_file_in_parallel(std::FILE* stream, bool fold, CountedTextReader read,
                                              std::size_t threads, RowTally& tally, int& error);

// Reads the rest of a pipe of counted lines as read_pipe_in_parallel counts it.
int read_counted_pipe_in_parallel(std::FILE* stream, bool fold, CountedTextReader read, std::size_t threads,
                                  std::vector<char>& unfinished, RowTally& tally);
