#pragma once
// The counting engine: one process-wide table of distinct lines. Never includes X.
//
// A run is always: reset_table, then read_lines (or add_line calls), then sorted_entries
// and select_rows, then table_distinct and table_total for the summary.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "count/engine/progress.h"
#include "count/report/run_result.h"

enum class SortOrder { count, alpha };

// ---- Entries ---------------------------------------------------------------------------

// One distinct line, carved from the table's arena. The text bytes (NUL-terminated) follow the
// record directly in memory, and four bytes before it hold the text's length and whether the
// key is the folded text. The text is the only copy: the key is the text itself, or the text
// case-folded, which comparisons fold as they go. So a 16-byte line takes 32 bytes in all.
struct CountEntry {
    std::uint64_t count;  // occurrences of the key; 1 when the entry is made
};

// The line as first seen, never case-folded: what the report prints and sorting compares.
const char* entry_text(const CountEntry& entry);
// Bytes in the text (and in the key), without the terminating NUL.
std::size_t entry_length(const CountEntry& entry);

// ---- The table -------------------------------------------------------------------------

constexpr std::size_t bucket_count = 65536;  // fixed: never resized, never rehashed

// Entries are carved from large blocks; reset_table releases them all at once.
struct ArenaBlock;
struct EntryArena {
    ArenaBlock* blocks = nullptr;  // newest first
    char* free_begin = nullptr;    // unused room in the newest block
    char* free_end = nullptr;
};

// The entries of one bucket, oldest first, in one allocation: `capacity` references, then as
// many 16-bit tags, the upper half of each entry's 32-bit hash (the lower half is the bucket).
// A lookup compares tags eight at a time and touches an entry only when its tag matches.
struct Bucket {
    CountEntry** entries = nullptr;
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
};

struct CountTable {
    Bucket buckets[bucket_count] = {};
    std::uint64_t distinct = 0;  // entries in the table
    std::uint64_t total = 0;     // lines added since the last reset
    EntryArena arena;
};

// The one table of the process. It is used by one thread at a time and keeps the last
// run's entries until the next reset.
extern CountTable count_table;

// Bucket of a key: h = 0x0383, then h = ((h ^ byte) * 0x01B3) mod 65536 for each byte.
std::uint16_t bucket_index(const char* key, std::size_t length);

// Frees every entry, empties all buckets, zeroes both counters.
void reset_table();

// Counts one line (NUL-terminated, line ending already removed); `fold` folds ASCII case
// for the key. Memory exhaustion ends the process ("linetally: out of memory", status 1).
void add_line(const char* line, bool fold);

// The same for a line given as bytes: only the bytes before its first NUL count.
void add_line_bytes(const char* line, std::size_t length, bool fold);

// Adds `count` occurrences of a line given as bytes (as add_line_bytes does one), so counts
// already made elsewhere can be merged. Returns false, changing nothing, when the total of
// the table would pass 64 bits; no entry's count can pass it before the total does.
bool add_counted_line(const char* line, std::size_t length, std::uint64_t count, bool fold);

// Count of the entry whose key equals `key` byte for byte (not folded), or 0.
std::uint64_t count_of(const char* key);

std::uint64_t table_distinct();
std::uint64_t table_total();

// ---- Reading ---------------------------------------------------------------------------

// Small enough to stay in the core's cache beside the hot part of the table.
constexpr std::size_t read_buffer_size = std::size_t{128} << 10;

// Reads the stream to its end and counts every line: a line ends after the first LF or at
// the end of the stream; trailing CR and LF bytes are removed, and a line is its bytes before
// the first NUL. Returns 0, or the errno of a failed read (lines before it stay counted).
// `buffer_size` is the starting size of the read buffer, which grows to hold a longer line.
int read_lines(std::FILE* stream, bool fold, std::size_t buffer_size = read_buffer_size);

// The same, calling `progress` while it reads (see count/progress.h). The stream must have had
// nothing read through stdio yet: a pipe is then read straight through its descriptor.
int read_lines(std::FILE* stream, bool fold, const ProgressHook& progress,
               std::size_t buffer_size = read_buffer_size);

// ---- Report order ----------------------------------------------------------------------

// Every entry in report order: count (larger first, then text ascending by unsigned bytes)
// or alpha (text alone). Returns false, leaving `entries` empty, when memory runs out.
bool sorted_entries(SortOrder order, std::vector<const CountEntry*>& entries);

// The entries the report prints, in order: those whose count, as unsigned 32-bit, is at
// least `min_count` as unsigned 32-bit, and no more than `limit` of them (negative: no limit).
std::vector<const CountEntry*> select_rows(std::vector<const CountEntry*> sorted, std::int32_t min_count,
                                           std::int32_t limit);

// ---- Memory exhaustion -----------------------------------------------------------------

// The one immediate exit of the engine: "linetally: out of memory" on standard error and
// exit status 1, with no report and no clean-up.
[[noreturn]] void exit_out_of_memory();

// ---- Sample and self-test --------------------------------------------------------------

// The built-in six-line sample shared by the self-test and the example run.
extern const char sample_text[];
constexpr std::size_t sample_length = 38;

// Self-test: counts the sample through a temporary file and checks the result.
void run_selftest(RunResult& result);
