#pragma once
// The table of distinct lines: its partitions, its arena and the one instance of the process.
// What the engine's own files share; the other rooms see count/engine/engine.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "count/engine/engine.h"

// ---- Entries ---------------------------------------------------------------------------
//
// An entry is carved from its partition's blocks in the table's arena. The text bytes
// (NUL-terminated) follow the record directly in memory, and four bytes before it hold the
// text's length and whether the key is the folded text. The text is the only copy: the key is
// the text itself, or the text case-folded, which comparisons fold as they go. So a 16-byte
// line takes 32 bytes in all.

// ---- Partitions ------------------------------------------------------------------------
//
// The table is cut into partitions by the top bits of the key hash. Each is a table of its own:
// open addressing over slots that hold an entry's address and its tag, and blocks of entries
// that hold nothing but its keys. A partition is filled by one thread at a time, so the
// parallel reader gives each helper partitions of its own; its slots can be rebuilt from its
// entries alone, and its entries can be written out and read back as they lie.

constexpr unsigned largest_partition_bits = 8;
constexpr std::size_t largest_partition_count = std::size_t{1} << largest_partition_bits;

// Entries are carved from large blocks, freed all at once when the last holder of the arena
// lets go: the table, until reset_table, and every result whose rows refer to its entries.
struct ArenaBlock;
struct FreeArenaBlocks {
    void operator()(ArenaBlock* newest) const;  // frees it and every block made before it
};
struct EntryBlocks {
    std::unique_ptr<ArenaBlock, FreeArenaBlocks> blocks;  // newest first
    char* free_begin = nullptr;  // unused room in the newest block
    char* free_end = nullptr;
};
struct EntryArena {
    std::array<EntryBlocks, largest_partition_count> partitions;
};

// A slot is 0 when empty, else an entry's address (below 2^48) with its tag in the top 16 bits.
struct PartitionSlots {
    std::uint64_t* slots = nullptr;
    std::size_t capacity = 0;  // a power of two, or 0 before the first entry
    std::size_t size = 0;      // entries in the partition
};

struct CountTable {
    std::array<PartitionSlots, largest_partition_count> partitions = {};
    unsigned partition_bits = largest_partition_bits;  // the partitions in use: 2^partition_bits
    bool lookups_released = false;  // release_lookups freed the slots; ensure_lookups builds them
    std::uint64_t distinct = 0;  // entries in the table
    std::uint64_t total = 0;     // lines added since the last reset
    std::shared_ptr<EntryArena> arena;  // none until the first entry after a reset
};

// The one table of the process. It is used by one thread at a time (or by helpers on
// partitions of their own) and keeps the last run's entries until the next reset.
extern CountTable count_table;

// Tests use fewer partitions, down to one, to put keys together; reset_table takes it up.
extern unsigned table_partition_bits;

// The partition a hash falls in.
inline std::size_t partition_of(const CountTable& table, std::uint64_t hash) {
    return table.partition_bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - table.partition_bits));
}

inline std::size_t partitions_in_use(const CountTable& table) {
    return std::size_t{1} << table.partition_bits;
}

// The arena new entries of the table are carved from; made when there is none.
EntryArena& table_arena();

// Frees every entry and every slot of the table's partitions; its counters and its partition
// bits stay.
void empty_partitions(CountTable& table);

// Builds the slots again after release_lookups; every way into the table that looks keys up
// calls it first.
void ensure_lookups();
