#pragma once
// What the engine's own files share: the hash, the arena's walk and the batched lookup.
// Front ends include count/count_table.h only.
#include <cstddef>
#include <cstdint>

#include "count/count_table.h"

// ---- Hash --------------------------------------------------------------------------------

constexpr std::uint32_t hash_seed = 0x739D0383u;  // low 16 bits: the bucket hash's start 0x0383
constexpr std::uint32_t hash_multiplier = 0x01B3u;

inline unsigned char key_byte(unsigned char b, bool fold) {
    return fold && static_cast<unsigned char>(b - 'A') < 26 ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

// ---- Arena -------------------------------------------------------------------------------

struct ArenaBlock {
    ArenaBlock* next;  // the block made before this one
    char* used_end;    // end of the entries in it; the newest block's end is the arena's free_begin
};

constexpr std::size_t entry_alignment = alignof(CountEntry);
static_assert(sizeof(ArenaBlock) % entry_alignment == 0);

inline char* block_start(ArenaBlock* block) {
    return reinterpret_cast<char*>(block) + sizeof(ArenaBlock);
}

inline std::size_t entry_bytes(std::size_t length) {
    std::size_t bytes = sizeof(CountEntry) + 2 * (length + 1);
    return (bytes + entry_alignment - 1) / entry_alignment * entry_alignment;
}

// Calls `visit` for every entry, block by block in memory order: a sequential walk, unlike
// following the chains, which jumps to a new place for every entry.
template <typename Visit>
void for_each_entry(const EntryArena& arena, Visit visit) {
    for (ArenaBlock* block = arena.blocks; block; block = block->next) {
        const char* end = block == arena.blocks ? arena.free_begin : block->used_end;
        for (const char* at = block_start(block); at < end;) {
            const auto* entry = reinterpret_cast<const CountEntry*>(at);
            visit(*entry);
            at += entry_bytes(entry_length(*entry));
        }
    }
}


// ---- Batched lookup ----------------------------------------------------------------------
//
// Lines are counted in small batches; see count_batch in count/count_table.cpp.

constexpr std::size_t batch_capacity = 32;
struct PendingLine {
    const char* text = nullptr;   // the line as read
    std::size_t length = 0;       // bytes of its key: before the first NUL, without the ending
    std::uint32_t hash = 0;       // of the key
    std::uint64_t count = 1;      // occurrences it stands for
    const char* key = nullptr;
    CountEntry* head = nullptr;   // the bucket's head before the batch
    CountEntry* cursor = nullptr; // the next node to compare
    CountEntry* found = nullptr;  // the entry that already held the key before the batch
};

struct LineBatch {
    PendingLine lines[batch_capacity];
    std::size_t size = 0;
    bool fold = false;
};

// Counts the lines of the batch in order and empties it.
void count_batch(LineBatch& batch);

// Adds a line with its key's length and hash to the batch, counting the batch when it is full.
void queue_line(LineBatch& batch, const char* text, std::size_t key_length, std::uint32_t hash,
                std::uint64_t count = 1);
