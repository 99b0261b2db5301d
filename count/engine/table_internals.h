#pragma once
// What the engine's own files share: the entries' layout in the arena, the lookup,
// and the batches the sequential reader counts in. The other rooms include
// count/engine/engine.h only.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "count/engine/count_table.h"
#include "count/engine/key_hash.h"
#include "count/engine/progress.h"

// ---- Entries in the arena ----------------------------------------------------------------
//
// An entry's slot: its 32-bit length word, the CountEntry record (8-byte aligned), the text and
// its NUL, padding up to the next slot. Slots start 4 bytes before an 8-byte boundary.

struct ArenaBlock {
    ArenaBlock* next;  // the block made before this one
    char* used_end;    // end of the slots in it; the newest block's end is the arena's free_begin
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

// Where the first slot of a block begins.
inline char* first_slot(ArenaBlock* block) {
    return block_start(block) + entry_alignment - length_word_bytes;
}

inline const char* first_slot(const ArenaBlock* block) {
    return first_slot(const_cast<ArenaBlock*>(block));
}

inline std::size_t slot_bytes(std::size_t length) {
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

// Moves every block of `from` into `into`, which keeps filling its own newest block.
void arena_adopt(EntryArena& into, EntryArena& from);

// ---- Lookup ------------------------------------------------------------------------------

// A line's key: its bytes before the first NUL, without its ending; folded as it is compared
// when `fold` is set. `hash` is the 32-bit running hash of the key.
struct LineKey {
    const char* text = nullptr;
    std::size_t length = 0;
    std::uint32_t hash = 0;
    bool fold = false;
};

// Adds `count` occurrences of the key to `table`; a new entry (text copied from the key's
// bytes, as they were read) is carved from `arena`. Returns true when the entry is new. The
// caller keeps distinct and total. Memory exhaustion ends the process.
bool count_key(CountTable& table, EntryArena& arena, const LineKey& key, std::uint64_t count);

// Start loading what a lookup of `hash` reads, one step at a time, each once the step before
// has arrived: the bucket's record, then the newest of its tags.
void fetch_bucket(const CountTable& table, std::uint32_t hash);
void fetch_tags(const CountTable& table, std::uint32_t hash);
// Then the reference of the newest entry whose tag matches, and then that entry itself.
void fetch_match(const CountTable& table, std::uint32_t hash, bool entry_itself);

// The key's hash and length: the bytes before the first NUL (at most `length`), folded when
// asked.
std::size_t hash_key(const char* line, std::size_t length, bool fold, std::uint32_t& hash);

// ---- Batches -----------------------------------------------------------------------------
//
// The sequential reader counts lines in small batches: the buckets of a whole batch are
// fetched first, so their cache misses overlap, then the lines are counted in order.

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
inline void queue_line(LineBatch& batch, const char* text, std::size_t key_length, std::uint32_t hash,
                       std::uint64_t count = 1) {
    PendingLine& line = batch.lines[batch.size++];
    line.key = LineKey{text, key_length, hash, batch.fold};
    line.count = count;
    if (batch.size == batch_capacity) count_batch(batch);
}

// Whether the keys of two lines of `length` bytes are equal, both folded when `fold` is set.
bool same_key(const char* a, const char* b, std::size_t length, bool fold);

// ---- Reading (count/line_reader.cpp) -----------------------------------------------------

bool is_regular_file(int descriptor);

// Whether the address space is limited (ulimit -v): the engine then stays on one thread.
bool address_space_limited();

// Reads up to `wanted` bytes of the stream; see count/line_reader.cpp.
std::size_t read_block(std::FILE* stream, char* into, std::size_t wanted, ProgressTicker& ticker,
                       bool follow_descriptor, bool& at_end, int& error);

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
};

// Moves the unfinished line to the front, doubling the buffer when it fills the whole of it.
void make_room(ReadBuffer& buffer);

// Passes over the bytes up to the LF of a line that has been counted at its NUL; false while
// that LF has not come yet.
bool skip_to_line_end(ReadBuffer& buffer);
