#pragma once
// The table of distinct lines: its buckets, its arena and the one instance of the process.
// What the engine's own files share; the other rooms see count/engine/engine.h.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "count/engine/engine.h"

// ---- Entries ---------------------------------------------------------------------------
//
// An entry is carved from the table's arena. The text bytes (NUL-terminated) follow the
// record directly in memory, and four bytes before it hold the text's length and whether the
// key is the folded text. The text is the only copy: the key is the text itself, or the text
// case-folded, which comparisons fold as they go. So a 16-byte line takes 32 bytes in all.

// ---- The table -------------------------------------------------------------------------

constexpr std::size_t bucket_count = 65536;  // fixed: never resized, never rehashed

// Entries are carved from large blocks, freed all at once when the last holder of the arena
// lets go: the table, until reset_table, and every result whose rows refer to its entries.
struct ArenaBlock;
struct FreeArenaBlocks {
    void operator()(ArenaBlock* newest) const;  // frees it and every block made before it
};
struct EntryArena {
    std::unique_ptr<ArenaBlock, FreeArenaBlocks> blocks;  // newest first
    char* free_begin = nullptr;  // unused room in the newest block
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
    std::shared_ptr<EntryArena> arena;  // none until the first entry after a reset
};

// The one table of the process. It is used by one thread at a time and keeps the last
// run's entries until the next reset.
extern CountTable count_table;

// The arena new entries of the table are carved from; made when there is none.
EntryArena& table_arena();
