#pragma once
// What the engine's own files share: the entries' layout in the arena, the lookup,
// and the batches the sequential reader counts in. The other rooms include
// count/engine/engine.h only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "count/engine/count_table.h"
#include "count/engine/key_hash.h"
#include "count/engine/progress.h"

// ---- Entries in the arena ----------------------------------------------------------------
//
// An entry takes: its 32-bit length word, the CountEntry record (8-byte aligned), the text and
// its NUL, padding up to the next entry. Entries start 4 bytes before an 8-byte boundary.

struct ArenaBlock {
    ArenaBlock* next;  // the block made before this one
    char* used_end;    // end of the entries in it; the newest block's end is its free_begin
};

constexpr std::size_t entry_alignment = alignof(CountEntry);
constexpr std::size_t length_word_bytes = sizeof(std::uint32_t);
constexpr std::uint32_t folded_key_flag = 0x80000000u;  // the key is the text case-folded
constexpr std::uint32_t long_length = 0x7FFFFFFFu;      // marks a text of 2 GiB or more
static_assert(sizeof(ArenaBlock) % entry_alignment == 0);
static_assert(sizeof(CountEntry) == entry_alignment);

inline char* block_start(ArenaBlock* block) {
    return reinterpret_cast<char*>(block) + sizeof(ArenaBlock);
}

// Where the first entry of a block begins.
inline char* first_entry_place(ArenaBlock* block) {
    return block_start(block) + entry_alignment - length_word_bytes;
}

inline const char* first_entry_place(const ArenaBlock* block) {
    return first_entry_place(const_cast<ArenaBlock*>(block));
}

inline std::size_t entry_bytes(std::size_t length) {
    std::size_t bytes = length_word_bytes + sizeof(CountEntry) + length + 1;
    return (bytes + entry_alignment - 1) / entry_alignment * entry_alignment;
}

inline std::uint32_t length_word(const CountEntry& entry) {
    std::uint32_t word;
    std::memcpy(&word, reinterpret_cast<const char*>(&entry) - length_word_bytes, sizeof word);
    return word;
}

inline bool key_is_folded(const CountEntry& entry) {
    return (length_word(entry) & folded_key_flag) != 0;
}

// ---- Lookup ------------------------------------------------------------------------------

// A line's key: its bytes before the first NUL, without its ending; folded as it is compared
// when `fold` is set. `hash` is key_hash of the key.
struct LineKey {
    const char* text = nullptr;
    std::size_t length = 0;
    std::uint64_t hash = 0;
    bool fold = false;
};

// Adds `count` occurrences of the key to its partition of `table`; a new entry (text copied
// from the key's bytes, as they were read) is carved from the partition's blocks in the
// table's arena, which must exist. Returns true when the entry is new. The caller keeps
// distinct and total. Memory exhaustion ends the process.
bool count_key(CountTable& table, const LineKey& key, std::uint64_t count);

// Start loading what a lookup of `hash` reads, each once the step before has arrived: the
// slots its probe begins with, then the entry of the first slot whose tag matches.
void fetch_slots(const CountTable& table, std::uint64_t hash);
void fetch_match(const CountTable& table, std::uint64_t hash);

// The key's hash and length: the bytes before the first NUL (at most `length`), folded when
// asked.
std::size_t hash_key(const char* line, std::size_t length, bool fold, std::uint64_t& hash);

// ---- Batches -----------------------------------------------------------------------------
//
// The sequential reader counts lines in small batches: the slots of a whole batch are fetched
// first, then their entries, so their cache misses overlap, then the lines are counted in order.

constexpr std::size_t batch_capacity = 32;
struct PendingLine {
    LineKey key;
    std::uint64_t count = 1;  // occurrences it stands for
};

struct LineBatch {
    PendingLine lines[batch_capacity];
    std::size_t size = 0;
    bool fold = false;
};

// Counts the lines of the batch into count_table in order and empties it.
void count_batch(LineBatch& batch);

// Adds a line with its key's length and hash to the batch, counting the batch when it is full.
inline void queue_line(LineBatch& batch, const char* text, std::size_t key_length, std::uint64_t hash,
                       std::uint64_t count = 1) {
    PendingLine& line = batch.lines[batch.size++];
    line.key = LineKey{text, key_length, hash, batch.fold};
    line.count = count;
    if (batch.size == batch_capacity) count_batch(batch);
}

// Whether the keys of two lines of `length` bytes are equal, both folded when `fold` is set.
bool same_key(const char* a, const char* b, std::size_t length, bool fold);

// ---- Memory ------------------------------------------------------------------------------

// Asks for huge pages under a large block (its whole 2 MB pages), before its pages are first
// touched: a few faults instead of hundreds, and a few TLB entries for a table read at random.
void advise_huge_pages(void* block, std::size_t size);

// ---- Reading (count/line_reader.cpp) -----------------------------------------------------

bool is_regular_file(int descriptor);

struct DecodedInputHandle;

// Where the sequential reader and a pipe's reader take their bytes from: a stream (after the
// bytes already read from it to tell its format), or the decoded bytes of a compressed input.
struct ByteSource {
    std::FILE* stream = nullptr;
    bool follow_descriptor = false;  // read the descriptor itself, calling the hook while waiting
    std::vector<char> prefix;        // read from the stream before, to tell its format
    std::size_t prefix_at = 0;
    DecodedInputHandle* decoded = nullptr;
    std::string damage;              // what the decoder found wrong, with the error decode_failed
    std::uint64_t bytes_before = 0;  // the progress's bytes read before this source began
};

// The error of a read that met damaged compressed data (errno values are positive).
constexpr int decode_failed = -1;

inline ByteSource stream_source(std::FILE* stream, bool follow_descriptor) {
    ByteSource source;
    source.stream = stream;
    source.follow_descriptor = follow_descriptor;
    return source;
}

// Where one input of several meets the next, as cat joins them: before the last input, the line
// that its end leaves unfinished is carried over into the next input's first line.
struct InputSeam {
    bool last = true;
    std::vector<char>* carry = nullptr;  // the line carried over; needed unless `last`
    bool* skipping = nullptr;            // that line has been counted at its NUL: pass over the rest
};

inline bool carries_a_line(const InputSeam& seam) { return seam.carry && !seam.carry->empty(); }

struct LineKeying;

// Counts the lines of the source to its end (one input, or one of several), on the helpers when
// it is large enough; with `keying`, the key it makes of each line. Returns 0, an errno,
// decode_failed with the source's damage, or key_failed.
int read_source(ByteSource& source, bool fold, ProgressTicker& ticker, std::size_t buffer_size,
                const InputSeam& seam, LineKeying* keying = nullptr);

// Reads up to `wanted` bytes of the source; see count/line_reader.cpp.
std::size_t read_block(ByteSource& source, char* into, std::size_t wanted, ProgressTicker& ticker, bool& at_end,
                       int& error);

// Adds `got` bytes just read from the source to the progress figures: a compressed source
// counts the compressed bytes it has read instead.
void note_bytes_read(const ByteSource& source, ProgressTicker& ticker, std::size_t got);

// A regular file read on from its offset, watched for shrinking under the reader: a file cut
// while it is read may hand over zeros in place of the bytes cut off, and it ends before the
// size it had at the start. Inert for a stream that is no regular file.
struct ShrinkWatch {
    int descriptor = -1;        // -1: no regular file
    std::uint64_t read_to = 0;  // file offset after the bytes read so far
    std::uint64_t size = 0;     // the file's size when reading began
};
ShrinkWatch watch_for_shrinking(std::FILE* stream);

// Takes a read of `got` bytes that ended the stream when `at_end`: returns how many of them to
// keep, dropping those past the file's present end, and sets `shrunk` when the file has
// shrunk. The bytes after its last LF are then the cut-off start of a line, and the reader
// stops there.
std::size_t bytes_to_keep(ShrinkWatch& watch, std::size_t got, bool at_end, bool& shrunk);

// ---- Read buffer -------------------------------------------------------------------------

// The bytes read and not yet counted. One byte past `capacity` is kept for an LF written after
// the last byte read, so the line scan needs no end test of its own.
struct ReadBuffer {
    char* bytes = nullptr;
    std::size_t capacity = 0;
    std::size_t start = 0;  // first byte not yet counted
    std::size_t end = 0;    // one past the last byte read
    std::size_t searched = 0;  // bytes from `start` on that hold no LF and no NUL
};

// Moves the unfinished line to the front, doubling the buffer when it fills the whole of it.
void make_room(ReadBuffer& buffer);

// Passes over the bytes up to the LF of a line that has been counted at its NUL; false while
// that LF has not come yet.
bool skip_to_line_end(ReadBuffer& buffer);

// ---- Spilling (count/engine/spill_table.cpp) ------------------------------------------------

// Adds the bytes of a block or slot array made (or, negative, freed) to the table's memory.
void note_table_memory(std::int64_t bytes);

// Writes every entry of the table out, one run per partition, and frees them all: the slots and
// the table's arena. The total and distinct counters stay. A write fault is kept
// (table_spill_fault) and stops every later spill.
void spill_table(bool fold);

// The same when the table has grown past what the memory budget leaves it beside the reading.
void spill_if_over_budget(bool fold);

// Bytes written out since the count began.
std::uint64_t table_written_bytes();

// Forgets what was written (closing the files) and reads the budget again; called by reset_table.
void reset_spilling();

