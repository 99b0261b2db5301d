#pragma once
// The counting engine as the report and the front ends see it: one process-wide table of
// distinct lines, the readers that fill it, its threads and its progress hook. The engine
// never prints (but for its one exit, out of memory) and never includes X.
//
// A run is always: reset_table, then read_lines (or add_line calls, or read_counted_lines),
// then the entries in report order, then table_distinct and table_total for the summary.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "count/engine/line_keys.h"
// Spill files and their runs of partition records, and the memory budget, are part of the face:
// the report reads written-out partitions back.
#include "count/engine/memory_budget.h"
#include "count/engine/spill_run.h"

// ---- Entries ---------------------------------------------------------------------------

// One distinct line. Its text follows the record in the table's memory; entries never move
// until reset_table.
struct CountEntry {
    std::uint64_t count;  // occurrences of the key; 1 when the entry is made
};

// The line as first seen, never case-folded: what the report prints and sorting compares.
const char* entry_text(const CountEntry& entry);
// Bytes in the text (and in the key), without the terminating NUL.
std::size_t entry_length(const CountEntry& entry);

// Every entry of the table, a batch at a time, in the order they lie in memory (a
// sequential walk, unlike following the lookups). Start with a fresh walk; each call fills
// up to `room` entries into `into` and returns how many, 0 once all have been given.
struct EntryWalk {
    std::size_t partition = 0;
    const void* block = nullptr;
    const char* at = nullptr;
    bool started = false;
};
std::size_t walk_entries(EntryWalk& walk, const CountEntry** into, std::size_t room);

// The memory the table's present entries live in. Whoever holds it keeps those entries, texts
// and counts as they are, on any thread, also past reset_table, which then leaves it to them.
struct EntryArena;
std::shared_ptr<const EntryArena> hold_entries();

// The entries lie in parts (the table's partitions) that can be walked apart, on threads of
// their own: walk_part_entries walks one part as walk_entries walks them all.
std::size_t entry_parts();
std::uint64_t entries_in_part(std::size_t part);
std::size_t walk_part_entries(std::size_t part, EntryWalk& walk, const CountEntry** into, std::size_t room);

// Frees what the table keeps only to look keys up (a sixth or so of its memory), so that a
// report of millions of rows has that room; the entries stay as they are. The next count or
// lookup builds it again.
void release_lookups();

// ---- The table -------------------------------------------------------------------------

// Frees every entry, empties every partition, zeroes both counters.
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

// ---- Progress --------------------------------------------------------------------------

// How far a count has come, for the front ends that show it.
struct CountProgress {
    std::uint64_t bytes_read = 0;   // since the count began
    std::uint64_t bytes_total = 0;  // bytes the count will read in all; 0 when unknown (a pipe)
    std::uint64_t lines = 0;        // lines counted so far
    std::uint64_t distinct = 0;     // distinct lines so far
    double seconds = 0;             // since the count began, on the monotonic clock
    std::uint64_t written_out = 0;  // bytes written to temporary files (see Spilling)
    bool reading_back = false;      // the report reads them back: read_back of written_out
    std::uint64_t read_back = 0;
};

// Called while a count runs, at most once per progress_interval, always on the thread that
// called the engine, so a window may draw from it. An empty hook costs nothing.
using ProgressHook = std::function<void(const CountProgress&)>;

constexpr std::chrono::milliseconds progress_interval{100};

// ---- Reading lines ---------------------------------------------------------------------

// Small enough to stay in the core's cache beside the hot part of the table.
constexpr std::size_t read_buffer_size = std::size_t{128} << 10;

// Reads the stream to its end and counts every line: a line ends after the first LF or at
// the end of the stream; trailing CR and LF bytes are removed, and a line is its bytes before
// the first NUL. Returns 0, or the errno of a failed read (lines before it stay counted).
// `buffer_size` is the starting size of the read buffer, which grows to hold a longer line.
int read_lines(std::FILE* stream, bool fold, std::size_t buffer_size = read_buffer_size);

// The same, calling `progress` while it reads. The stream must have had nothing read through
// stdio yet: a pipe is then read straight through its descriptor.
int read_lines(std::FILE* stream, bool fold, const ProgressHook& progress,
               std::size_t buffer_size = read_buffer_size);

// ---- Reading what of each line counts ---------------------------------------------------

// What read_keyed_lines returns when a key failed (a pattern passed its match limit).
constexpr int key_failed = -1;

// Reads as read_lines does, but counts the key that `recipe` makes of each line (see
// count/engine/line_keys.h) in its place, on the same threads; a line the recipe skips is not
// counted at all, so the total is the lines counted. A recipe that changes nothing reads
// through read_lines itself. Returns 0, the errno of a failed read, or key_failed with the
// library's reason in `failure`.
int read_keyed_lines(std::FILE* stream, bool fold, const KeyRecipe& recipe, const ProgressHook& progress,
                     std::string& failure);

// ---- Reading inputs as they lie on disk ------------------------------------------------

// One input of a count: a file by its name, or standard input.
struct CountInput {
    std::string path;             // the file's name, as given
    bool standard_input = false;  // standard input instead of a file
};

// What ended a count of its inputs early.
struct InputFailure {
    std::size_t input = 0;  // which input, by its place in the list
    int error = 0;          // the errno of a failed open or read; 0 for damaged data or a key
    std::string damage;     // what is wrong with its compressed data
    std::string key;        // the library's reason when a key failed (key_failed)
};

// Counts the inputs one after another as one stream, exactly as `cat` joins them: a last line
// without LF goes on into the next input's first line. With `recognise`, an input compressed
// with gzip, zstd, xz or bzip2 (told by its first bytes, whatever its name) is counted as its
// decoded bytes, decoded on threads of its own, and the compressed files after it are decoded
// ahead. A file is opened as fopen's "r" opens it, when its turn comes. Each line is counted as
// the key `recipe` makes of it, as read_keyed_lines counts. Progress counts the bytes as they
// lie on disk, compressed or not. Returns false with what failed; the lines before stay counted.
bool read_inputs(const std::vector<CountInput>& inputs, bool fold, bool recognise, const KeyRecipe& recipe,
                 const ProgressHook& progress, InputFailure& failure);

// ---- Reading lines that carry a count --------------------------------------------------
//
// Counts made elsewhere (a merge's report rows): each line of the input stands for a text and
// how often it was seen. The caller says how a line reads; the engine splits, counts, and on
// several threads checks the lines in input order, so the first fault is found where reading
// line by line would find it.

struct CountedText {
    std::uint64_t count = 0;
    const char* text = nullptr;  // within the line; holds no NUL
    std::size_t length = 0;
};

// Reads one line (without its LF) as a text with its count; false when it is none. The line
// lies in the engine's own buffer and is read once only, so a reader may rewrite it: a text
// whose escapes it undoes (never longer than the line) may be left anywhere within the line.
using CountedTextReader = bool (*)(char* line, std::size_t length, CountedText& counted);

enum class RowFault {
    none,
    not_a_row,     // a line the reader refused
    past_64_bits,  // a line whose count takes the table's total past 64 bits
};

// What reading one input brought. A fault ends it: `rows` then counts the faulty line.
struct RowTally {
    std::uint64_t rows = 0;   // lines of this input read, up to and including a faulty one
    std::uint64_t total = 0;  // the table's total afterwards
    RowFault fault = RowFault::none;
};

// Reads the stream to its end (or its first fault) and adds every text with its count; an
// input may lack its last LF. Returns 0, or the errno of a failed read.
int read_counted_lines(std::FILE* stream, bool fold, CountedTextReader read, RowTally& tally);

// ---- Threads ---------------------------------------------------------------------------

// The CPUs this process may run on (its affinity mask), at most max_engine_threads; or
// LINETALLY_THREADS when it holds a whole number from 1 up (larger values are capped at
// max_engine_threads, anything else is ignored). 1 means the engine's sequential path.
// Under a limit on the address space (ulimit -v) the threads' stacks may take an eighth of it,
// which caps the count, and malloc's arenas are capped too (see fit_malloc_arenas).
std::size_t engine_thread_count();

// Under a limit on the address space (ulimit -v), keeps the arenas malloc makes for threads to
// an eighth of it: each arena reserves 64 MB of address space, so a thread of its own for every
// helper would take the room the count needs. Returns the cap, or 0 when there is no limit.
std::size_t fit_malloc_arenas();

constexpr std::size_t max_engine_threads = 64;

// Calls `work(i)` for every i below `parts`: parts 1 and up on threads of their own, part 0 on
// the calling thread, and returns when all are done. A thread that cannot be started is no
// error: its part runs on the calling thread instead, after part 0.
void run_in_parallel(std::size_t parts, const std::function<void(std::size_t)>& work);

// ---- Spilling --------------------------------------------------------------------------
//
// When the table would grow past the memory budget, whole partitions of it are written to
// temporary files in spill_directory() and their memory is freed; counting goes on. Each
// partition's runs are written in input order, so the first spelling of a folded key is in the
// earliest run that holds it. The report then reads the partitions back one by one.

// How the count spills; tests shrink the budget to spill at every step.
struct SpillTuning {
    std::uint64_t budget = 0;  // bytes the count may take; 0: engine_memory_budget(), read at reset
    std::uint64_t most_spills = UINT64_MAX;  // later passes of the budget are let be
};
extern SpillTuning spill_tuning;

// Whether the count has written out any partition since reset_table.
bool table_written_out();

// How often the table passed the budget and was written out since reset_table.
std::uint64_t table_spills();

// A temporary file that could not be written stops the count: the readers then return 0 with
// the lines before it counted, and this holds the fault (error 0: none).
const SpillFault& table_spill_fault();

// What the count wrote out, handed to the report.
struct WrittenTable {
    std::vector<std::unique_ptr<SpillFile>> files;   // closed when it goes
    std::vector<std::vector<PlacedRun>> partitions;  // each one's runs, in input order
    bool fold = false;                               // how the keys were told apart
    std::uint64_t bytes = 0;                         // of all runs
    std::uint64_t budget = 0;                        // the count's memory budget
    std::chrono::steady_clock::time_point began;     // when the count began (its reset)
};

// Writes every entry still in memory after its partition's runs, so the table holds no entry
// (its total stays), and hands everything written over. False on a write fault, which is then
// in table_spill_fault().
bool take_written_table(WrittenTable& written);

// ---- Memory exhaustion -----------------------------------------------------------------

// The one immediate exit of the engine: "linetally: out of memory" on standard error and
// exit status 1, with no report and no clean-up.
[[noreturn]] void exit_out_of_memory();
