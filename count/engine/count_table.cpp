#include "count/engine/count_table.h"

#include "count/engine/table_internals.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

CountTable count_table;
unsigned table_partition_bits = largest_partition_bits;

void exit_out_of_memory() {
    // Workers may run out together: the first one says it, the others wait for its exit.
    static std::atomic_flag exiting = ATOMIC_FLAG_INIT;
    if (exiting.test_and_set()) {
        for (;;) pause();
    }
    std::fputs("linetally: out of memory\n", stderr);
    std::_Exit(1);
}

// ---- Entries -----------------------------------------------------------------------------

namespace {

char* text_bytes(const CountEntry& entry) {
    return const_cast<char*>(reinterpret_cast<const char*>(&entry + 1));
}

}  // namespace

std::size_t entry_length(const CountEntry& entry) {
    std::uint32_t length = length_word(entry) & ~folded_key_flag;
    if (length != long_length) return length;
    return std::strlen(text_bytes(entry));
}

const char* entry_text(const CountEntry& entry) {
    return text_bytes(entry);
}

namespace {

// Puts the walk on the newest block of the first partition from walk.partition on, before
// `end`, that holds entries; past them it holds no block.
void enter_partition(EntryWalk& walk, const EntryArena& arena, std::size_t end) {
    while (walk.partition < end && !arena.partitions[walk.partition].blocks) ++walk.partition;
    walk.block = nullptr;
    if (walk.partition >= end) return;
    const ArenaBlock* newest = arena.partitions[walk.partition].blocks.get();
    walk.block = newest;
    walk.at = first_entry_place(newest);
}

// The walk over the partitions from `first` to before `end`.
std::size_t walk_partitions(EntryWalk& walk, std::size_t first, std::size_t end, const CountEntry** into,
                            std::size_t room) {
    if (!count_table.arena) return 0;
    const EntryArena& arena = *count_table.arena;
    if (!walk.started) {
        walk.started = true;
        walk.partition = first;
        enter_partition(walk, arena, end);
    }
    std::size_t filled = 0;
    while (filled < room && walk.block) {
        const EntryBlocks& blocks = arena.partitions[walk.partition];
        const auto* block = static_cast<const ArenaBlock*>(walk.block);
        const char* block_end = block == blocks.blocks.get() ? blocks.free_begin : block->used_end;
        if (walk.at < block_end) {
            const auto* entry = reinterpret_cast<const CountEntry*>(walk.at + length_word_bytes);
            into[filled++] = entry;
            walk.at += entry_bytes(entry_length(*entry));
        } else if (block->next) {
            walk.block = block->next;
            walk.at = first_entry_place(block->next);
        } else {
            ++walk.partition;
            enter_partition(walk, arena, end);
        }
    }
    return filled;
}

}  // namespace

std::size_t walk_entries(EntryWalk& walk, const CountEntry** into, std::size_t room) {
    return walk_partitions(walk, 0, largest_partition_count, into, room);
}

std::size_t entry_parts() {
    return partitions_in_use(count_table);
}

std::uint64_t entries_in_part(std::size_t part) {
    return part < count_table.partitions.size() ? count_table.partitions[part].size : 0;
}

std::size_t walk_part_entries(std::size_t part, EntryWalk& walk, const CountEntry** into, std::size_t room) {
    return walk_partitions(walk, part, part + 1, into, room);
}

// ---- Memory ------------------------------------------------------------------------------

void advise_huge_pages(void* block, std::size_t size) {
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    auto begin = (reinterpret_cast<std::uintptr_t>(block) + huge_page - 1) & ~(huge_page - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(huge_page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
}

// ---- Arena -------------------------------------------------------------------------------

namespace {

constexpr std::size_t first_block_size = std::size_t{8} << 10;
constexpr std::size_t largest_block_size = std::size_t{16} << 20;

std::size_t next_block_size(const EntryBlocks& blocks, std::size_t needed) {
    std::size_t size = first_block_size;
    for (ArenaBlock* b = blocks.blocks.get(); b && size < largest_block_size; b = b->next) size *= 2;
    return std::max(size, needed + sizeof(ArenaBlock) + entry_alignment);
}

// Slots keep an entry's address in 48 bits, as every address of a process on Linux has.
bool below_slot_limit(const void* block, std::size_t size) {
    return (reinterpret_cast<std::uintptr_t>(block) + size) >> 48 == 0;
}

// Room for an entry of `size` bytes (a multiple of the entry alignment) in the newest block, or
// a new one.
char* arena_allocate(EntryBlocks& blocks, std::size_t size) {
    if (static_cast<std::size_t>(blocks.free_end - blocks.free_begin) < size) {
        std::size_t block_size = next_block_size(blocks, size);
        auto* block = static_cast<ArenaBlock*>(std::malloc(block_size));
        if (!block || !below_slot_limit(block, block_size)) exit_out_of_memory();
        note_table_memory(static_cast<std::int64_t>(block_size));
        advise_huge_pages(block, block_size);
        if (blocks.blocks) blocks.blocks->used_end = blocks.free_begin;
        *block = ArenaBlock{blocks.blocks.release(), nullptr};
        blocks.blocks.reset(block);
        blocks.free_begin = first_entry_place(block);
        blocks.free_end = reinterpret_cast<char*>(block) + block_size;
    }
    char* room = blocks.free_begin;
    blocks.free_begin += size;
    return room;
}

}  // namespace

void FreeArenaBlocks::operator()(ArenaBlock* newest) const {
    for (ArenaBlock* b = newest; b;) {
        ArenaBlock* next = b->next;
        std::free(b);
        b = next;
    }
}

EntryArena& table_arena() {
    if (!count_table.arena) {
        try {
            count_table.arena = std::make_shared<EntryArena>();
        } catch (const std::bad_alloc&) {
            exit_out_of_memory();
        }
    }
    return *count_table.arena;
}

std::shared_ptr<const EntryArena> hold_entries() {
    return count_table.arena;
}

// ---- Keys --------------------------------------------------------------------------------

namespace {

template <typename Word>
Word load_word(const char* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Equal bytes; short keys are compared as two overlapping words, without a loop.
bool same_bytes(const char* a, const char* b, std::size_t length) {
    if (length > 64) return std::memcmp(a, b, length) == 0;
    if (length > 16) {  // the words from the start, then the last one, which may overlap
        for (std::size_t i = 0; i + 8 < length; i += 8)
            if (load_word<std::uint64_t>(a + i) != load_word<std::uint64_t>(b + i)) return false;
        return load_word<std::uint64_t>(a + length - 8) == load_word<std::uint64_t>(b + length - 8);
    }
    if (length >= 8)
        return load_word<std::uint64_t>(a) == load_word<std::uint64_t>(b) &&
               load_word<std::uint64_t>(a + length - 8) == load_word<std::uint64_t>(b + length - 8);
    if (length >= 4)
        return load_word<std::uint32_t>(a) == load_word<std::uint32_t>(b) &&
               load_word<std::uint32_t>(a + length - 4) == load_word<std::uint32_t>(b + length - 4);
    for (std::size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Eight bytes with A to Z folded to a to z, all at once: a byte's high bit marks it as ASCII
// at least A and at most Z, and 0x80 >> 2 is the 0x20 that folds it.
std::uint64_t fold_word(std::uint64_t bytes) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    std::uint64_t low7 = bytes & (0x7F * ones);
    std::uint64_t at_least_a = low7 + (0x80 - 'A') * ones;
    std::uint64_t above_z = low7 + (0x7F - 'Z') * ones;
    std::uint64_t capital = at_least_a & ~above_z & ~bytes & (0x80 * ones);
    return bytes | (capital >> 2);
}

std::uint64_t key_word(const char* bytes, bool fold) {
    auto word = load_word<std::uint64_t>(bytes);
    return fold ? fold_word(word) : word;
}

// Equal keys when either side is folded: each byte folded as its side asks, eight at a step.
bool same_key_bytes(const char* a, bool fold_a, const char* b, bool fold_b, std::size_t length) {
    if (length >= 8) {
        for (std::size_t i = 0; i + 8 < length; i += 8)
            if (key_word(a + i, fold_a) != key_word(b + i, fold_b)) return false;
        return key_word(a + length - 8, fold_a) == key_word(b + length - 8, fold_b);
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (key_byte(static_cast<unsigned char>(a[i]), fold_a) != key_byte(static_cast<unsigned char>(b[i]), fold_b))
            return false;
    }
    return true;
}

std::uint32_t stored_length(std::size_t length) {
    return length >= long_length ? long_length : static_cast<std::uint32_t>(length);
}

}  // namespace

bool same_key(const char* a, const char* b, std::size_t length, bool fold) {
    return fold ? same_key_bytes(a, true, b, true, length) : same_bytes(a, b, length);
}

namespace {

bool key_matches(const CountEntry& entry, const LineKey& key) {
    std::uint32_t word = length_word(entry);
    std::uint32_t length = word & ~folded_key_flag;
    if (length != stored_length(key.length)) return false;
    if (length == long_length && entry_length(entry) != key.length) return false;
    bool entry_folded = (word & folded_key_flag) != 0;
    if (!entry_folded && !key.fold) return same_bytes(text_bytes(entry), key.text, key.length);
    return same_key_bytes(text_bytes(entry), entry_folded, key.text, key.fold, key.length);
}

// Whether folding changes any byte of the text: only then is the entry's key the folded text.
bool folding_changes(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i] - 'A') < 26) return true;
    }
    return false;
}

CountEntry* make_entry(EntryBlocks& blocks, const LineKey& key, std::uint64_t count) {
    std::size_t length = key.length;
    if (length > SIZE_MAX - 2 * sizeof(ArenaBlock) - 4 * entry_alignment) exit_out_of_memory();
    char* slot = arena_allocate(blocks, entry_bytes(length));
    std::uint32_t word = stored_length(length);
    if (key.fold && folding_changes(key.text, length)) word |= folded_key_flag;
    std::memcpy(slot, &word, sizeof word);
    auto* entry = new (slot + length_word_bytes) CountEntry{count};
    char* text = text_bytes(*entry);
    std::memcpy(text, key.text, length);
    text[length] = '\0';
    return entry;
}

// ---- Slots ---------------------------------------------------------------------------------

constexpr std::uint64_t address_bits = (std::uint64_t{1} << 48) - 1;
constexpr std::size_t first_capacity = 16;

CountEntry* entry_in(std::uint64_t slot) {
    return reinterpret_cast<CountEntry*>(slot & address_bits);
}

std::uint64_t slot_tag(std::uint64_t hash) {
    return std::uint64_t{hash_tag(hash)} << 48;
}

std::uint64_t slot_for(const CountEntry* entry, std::uint64_t hash) {
    return slot_tag(hash) | reinterpret_cast<std::uintptr_t>(entry);
}

// Where the key's probe ends: its entry's slot, or the empty slot a new entry takes. Slots are
// probed one after the other from the one the hash's lowest bits choose; a slot whose tag
// differs is passed without touching its entry.
std::size_t probe(const PartitionSlots& part, const LineKey& key) {
    const std::size_t mask = part.capacity - 1;
    const std::uint64_t tag = slot_tag(key.hash);
    for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
        std::uint64_t slot = part.slots[i];
        if (slot == 0) return i;
        if ((slot & ~address_bits) == tag && key_matches(*entry_in(slot), key)) return i;
    }
}

// The hash of an entry's key, as it was when the entry was made.
std::uint64_t entry_hash(const CountEntry& entry) {
    return key_hash(text_bytes(entry), entry_length(entry), key_is_folded(entry));
}

// At most three quarters of the slots hold an entry, so a probe stays short.
bool fits(std::size_t entries, std::size_t capacity) {
    return entries <= capacity / 4 * 3;
}

// Slots for one more entry than the partition holds: twice as many as now (or the first few),
// or as many as its entries need when its slots were let go; filled again from its entries,
// walked in the order they lie in memory.
void grow_slots(PartitionSlots& part, const EntryBlocks& blocks) {
    std::size_t capacity = part.capacity ? part.capacity * 2 : first_capacity;
    while (!fits(part.size + 1, capacity)) {
        if (capacity > SIZE_MAX / 2 / sizeof(std::uint64_t)) exit_out_of_memory();
        capacity *= 2;
    }
    // Written before anything reads them: fresh pages first read map the zero page, and
    // replacing it on the first write flushes the TLB of every helper. (Not calloc, which gives
    // fresh pages as they are, nor malloc, which the compiler may turn into calloc.)
    auto* slots = new (std::nothrow) std::uint64_t[capacity];
    if (!slots) exit_out_of_memory();
    advise_huge_pages(slots, capacity * sizeof(std::uint64_t));
    std::memset(slots, 0, capacity * sizeof(std::uint64_t));
    note_table_memory(static_cast<std::int64_t>((capacity - part.capacity) * sizeof(std::uint64_t)));
    delete[] part.slots;
    part.slots = slots;
    part.capacity = capacity;
    const std::size_t mask = capacity - 1;
    for (const ArenaBlock* block = blocks.blocks.get(); block; block = block->next) {
        const char* end = block == blocks.blocks.get() ? blocks.free_begin : block->used_end;
        for (const char* at = first_entry_place(block); at < end;) {
            const auto* entry = reinterpret_cast<const CountEntry*>(at + length_word_bytes);
            std::uint64_t hash = entry_hash(*entry);
            std::size_t i = hash & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = slot_for(entry, hash);
            at += entry_bytes(entry_length(*entry));
        }
    }
}

bool needs_room(const PartitionSlots& part) {
    return !fits(part.size + 1, part.capacity);
}

const CountEntry* find_entry(const CountTable& table, const LineKey& key) {
    const PartitionSlots& part = table.partitions[partition_of(table, key.hash)];
    if (part.capacity == 0) return nullptr;
    return entry_in(part.slots[probe(part, key)]);
}

}  // namespace

std::size_t hash_key(const char* line, std::size_t length, bool fold, std::uint64_t& hash) {
    const auto* nul = static_cast<const char*>(std::memchr(line, '\0', length));
    std::size_t key_length = nul ? static_cast<std::size_t>(nul - line) : length;
    hash = key_hash(line, key_length, fold);
    return key_length;
}

void fetch_slots(const CountTable& table, std::uint64_t hash) {
    const PartitionSlots& part = table.partitions[partition_of(table, hash)];
    if (part.capacity) __builtin_prefetch(part.slots + (hash & (part.capacity - 1)));
}

void fetch_match(const CountTable& table, std::uint64_t hash) {
    const PartitionSlots& part = table.partitions[partition_of(table, hash)];
    if (part.capacity == 0) return;
    const std::size_t mask = part.capacity - 1;
    const std::uint64_t tag = slot_tag(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        std::uint64_t slot = part.slots[i];
        if (slot == 0) return;
        if ((slot & ~address_bits) == tag) {
            const char* entry = reinterpret_cast<const char*>(entry_in(slot));
            __builtin_prefetch(entry - length_word_bytes);
            __builtin_prefetch(entry + 60);  // most of a line of up to a hundred bytes
            return;
        }
    }
}

bool count_key(CountTable& table, const LineKey& key, std::uint64_t count) {
    std::size_t p = partition_of(table, key.hash);
    PartitionSlots& part = table.partitions[p];
    EntryBlocks& blocks = table.arena->partitions[p];
    if (needs_room(part)) grow_slots(part, blocks);
    std::uint64_t& slot = part.slots[probe(part, key)];
    if (slot != 0) {
        entry_in(slot)->count += count;
        return false;
    }
    slot = slot_for(make_entry(blocks, key, count), key.hash);
    ++part.size;
    return true;
}

void release_lookups() {
    CountTable& table = count_table;
    for (PartitionSlots& part : table.partitions) {
        note_table_memory(-static_cast<std::int64_t>(part.capacity * sizeof(std::uint64_t)));
        delete[] part.slots;
        part.slots = nullptr;
        part.capacity = 0;
    }
    table.lookups_released = true;
}

void ensure_lookups() {
    CountTable& table = count_table;
    if (!table.lookups_released) return;
    table.lookups_released = false;
    for (std::size_t p = 0; p < table.partitions.size(); ++p) {
        PartitionSlots& part = table.partitions[p];
        if (part.size > 0) grow_slots(part, table.arena->partitions[p]);
    }
}

// ---- Counting ----------------------------------------------------------------------------

namespace {

// Below this many entries the table stays in the caches and fetching ahead costs more than it
// saves.
constexpr std::uint64_t staged_fetch_threshold = 65536;

}  // namespace

void count_batch(LineBatch& batch) {
    CountTable& table = count_table;
    // One step of every line's lookup after another, so their cache misses overlap.
    if (table.distinct >= staged_fetch_threshold) {
        for (std::size_t i = 0; i < batch.size; ++i) fetch_slots(table, batch.lines[i].key.hash);
        for (std::size_t i = 0; i < batch.size; ++i) fetch_match(table, batch.lines[i].key.hash);
    }
    table_arena();
    for (std::size_t i = 0; i < batch.size; ++i) {
        const PendingLine& line = batch.lines[i];
        table.total += line.count;
        if (count_key(table, line.key, line.count)) ++table.distinct;
    }
    batch.size = 0;
}

void add_line_bytes(const char* line, std::size_t length, bool fold) {
    add_counted_line(line, length, 1, fold);
}

bool add_counted_line(const char* line, std::size_t length, std::uint64_t count, bool fold) {
    if (count > UINT64_MAX - count_table.total) return false;
    ensure_lookups();
    LineKey key{line, 0, 0, fold};
    key.length = hash_key(line, length, fold, key.hash);
    table_arena();
    count_table.total += count;
    if (count_key(count_table, key, count)) ++count_table.distinct;
    return true;
}

void add_line(const char* line, bool fold) {
    add_line_bytes(line, std::strlen(line), fold);
}

std::uint64_t count_of(const char* key) {
    ensure_lookups();
    LineKey exact{key, std::strlen(key), 0, false};
    hash_key(key, exact.length, false, exact.hash);
    const CountEntry* entry = find_entry(count_table, exact);
    return entry ? entry->count : 0;
}

void empty_partitions(CountTable& table) {
    for (PartitionSlots& part : table.partitions) {
        delete[] part.slots;
        part = PartitionSlots{};
    }
    table.lookups_released = false;
    // Results whose rows refer to the entries keep the arena; otherwise it is emptied for reuse.
    if (table.arena.use_count() == 1) *table.arena = EntryArena{};
    else table.arena.reset();
}

void reset_table() {
    CountTable& table = count_table;
    empty_partitions(table);
    table.partition_bits = std::min(table_partition_bits, largest_partition_bits);
    table.distinct = 0;
    table.total = 0;
    reset_spilling();
}

std::uint64_t table_distinct() {
    return count_table.distinct;
}

std::uint64_t table_total() {
    return count_table.total;
}
