#include "count/count_table.h"

#include "count/table_internals.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

CountTable count_table;

const char sample_text[] = "apple\nbanana\napple\nApple\nbanana\napple\n";
static_assert(sizeof sample_text == sample_length + 1);

void exit_out_of_memory() {
    std::fputs("linetally: out of memory\n", stderr);
    std::_Exit(1);
}

// ---- Entries -----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t long_length = UINT32_MAX;  // marks a key of 4 GiB or more

const char* key_bytes(const CountEntry& entry) {
    return reinterpret_cast<const char*>(&entry + 1);
}

}  // namespace

const char* entry_key(const CountEntry& entry) {
    return key_bytes(entry);
}

std::size_t entry_length(const CountEntry& entry) {
    if (entry.length != long_length) return entry.length;
    return std::strlen(key_bytes(entry));
}

const char* entry_text(const CountEntry& entry) {
    return key_bytes(entry) + entry_length(entry) + 1;
}

std::uint16_t bucket_index(const char* key, std::size_t length) {
    std::uint32_t h = hash_seed;
    for (std::size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(key[i])) * hash_multiplier;
    return static_cast<std::uint16_t>(h);
}

// ---- Arena -------------------------------------------------------------------------------

namespace {

constexpr std::size_t first_block_size = std::size_t{64} << 10;
constexpr std::size_t largest_block_size = std::size_t{16} << 20;

std::size_t next_block_size(const EntryArena& arena, std::size_t needed) {
    std::size_t size = first_block_size;
    for (ArenaBlock* b = arena.blocks; b && size < largest_block_size; b = b->next) size *= 2;
    return std::max(size, needed + sizeof(ArenaBlock));
}

// Room for `size` bytes (a multiple of the entry alignment) in the newest block, or a new one.
char* arena_allocate(EntryArena& arena, std::size_t size) {
    if (static_cast<std::size_t>(arena.free_end - arena.free_begin) < size) {
        std::size_t block_size = next_block_size(arena, size);
        auto* block = static_cast<ArenaBlock*>(std::malloc(block_size));
        if (!block) exit_out_of_memory();
        if (arena.blocks) arena.blocks->used_end = arena.free_begin;
        *block = ArenaBlock{arena.blocks, nullptr};
        arena.blocks = block;
        arena.free_begin = block_start(block);
        arena.free_end = reinterpret_cast<char*>(block) + block_size;
    }
    char* room = arena.free_begin;
    arena.free_begin += size;
    return room;
}

void arena_release(EntryArena& arena) {
    for (ArenaBlock* b = arena.blocks; b;) {
        ArenaBlock* next = b->next;
        std::free(b);
        b = next;
    }
    arena = EntryArena{};
}

}  // namespace

// ---- Counting ----------------------------------------------------------------------------
//
// Lines are counted in small batches. Each line of a batch is hashed first, then all their
// chains are walked side by side, one node per line per round, with the next nodes fetched
// ahead: in a large table each node is a cache miss, and this way the misses of several lines
// overlap instead of following one another. The results are then applied in line order, so
// counts, first spellings and chain order are exactly those of counting one line at a time.

namespace {

// Below this many entries the table stays in the caches and each line is simply looked up in
// turn; walking ahead only pays once the nodes are cache misses.
constexpr std::uint64_t walk_ahead_threshold = bucket_count;

// Hashes the key of a line given without its ending: the bytes before its first NUL (at most
// `length`), folded when asked. Returns how many bytes the key has.
std::size_t hash_key(const char* line, std::size_t length, bool fold, std::uint32_t& hash) {
    std::uint32_t h = hash_seed;
    std::size_t i = 0;
    for (; i < length && line[i] != '\0'; ++i)
        h = (h ^ key_byte(static_cast<unsigned char>(line[i]), fold)) * hash_multiplier;
    hash = h;
    return i;
}

char* folded_buffer(CountTable& table, std::size_t length) {
    if (table.folded_capacity >= length && table.folded) return table.folded;
    std::size_t capacity = std::max(length, std::max<std::size_t>(128, table.folded_capacity * 2));
    char* grown = static_cast<char*>(std::realloc(table.folded, capacity));
    if (!grown) exit_out_of_memory();
    table.folded = grown;
    table.folded_capacity = capacity;
    return grown;
}

// Points every line at its key: the line itself, or its folded copy in the table's buffer.
void prepare_keys(CountTable& table, LineBatch& batch) {
    for (std::size_t i = 0; i < batch.size; ++i) batch.lines[i].key = batch.lines[i].text;
    if (!batch.fold) return;
    std::size_t needed = 1;
    for (std::size_t i = 0; i < batch.size; ++i) {
        if (batch.lines[i].length > SIZE_MAX - needed) exit_out_of_memory();
        needed += batch.lines[i].length;
    }
    char* folded = folded_buffer(table, needed);
    for (std::size_t i = 0; i < batch.size; ++i) {
        PendingLine& line = batch.lines[i];
        for (std::size_t k = 0; k < line.length; ++k)
            folded[k] = static_cast<char>(key_byte(static_cast<unsigned char>(line.text[k]), true));
        line.key = folded;
        folded += line.length;
    }
}

template <typename Word>
Word load_word(const char* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Equal bytes; short keys are compared as two overlapping words, without a loop.
bool same_bytes(const char* a, const char* b, std::size_t length) {
    if (length > 16) return std::memcmp(a, b, length) == 0;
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

std::uint32_t stored_length(std::size_t length) {
    return length >= long_length ? long_length : static_cast<std::uint32_t>(length);
}

[[gnu::always_inline]] inline bool key_matches(const CountEntry& entry, std::uint32_t hash, const char* key,
                                               std::size_t length) {
    if (entry.hash != hash || entry.length != stored_length(length)) return false;
    if (entry.length == long_length && entry_length(entry) != length) return false;
    return same_bytes(key_bytes(entry), key, length);
}

bool matches(const CountEntry& entry, const PendingLine& line) {
    return key_matches(entry, line.hash, line.key, line.length);
}

void fetch_ahead(const CountEntry* entry) {
    __builtin_prefetch(entry);
    __builtin_prefetch(reinterpret_cast<const char*>(entry) + sizeof(CountEntry) - 1);
}

CountEntry*& bucket_of(CountTable& table, std::uint32_t hash) {
    return table.buckets[hash & 0xFFFFu];
}

// Only starts loading the first node of every chain; the lines are then looked up in turn.
void fetch_chain_heads(CountTable& table, LineBatch& batch) {
    for (std::size_t i = 0; i < batch.size; ++i) {
        PendingLine& line = batch.lines[i];
        if (CountEntry* head = bucket_of(table, line.hash)) fetch_ahead(head);
        line.head = line.found = nullptr;
    }
}

// Finds, for every line, the entry that held its key before the batch, if any.
void walk_chains(CountTable& table, LineBatch& batch) {
    for (std::size_t i = 0; i < batch.size; ++i) {
        PendingLine& line = batch.lines[i];
        line.head = line.cursor = bucket_of(table, line.hash);
        line.found = nullptr;
        if (line.cursor) fetch_ahead(line.cursor);
    }
    for (bool walking = true; walking;) {
        walking = false;
        for (std::size_t i = 0; i < batch.size; ++i) {
            PendingLine& line = batch.lines[i];
            if (!line.cursor) continue;
            if (matches(*line.cursor, line)) {
                line.found = line.cursor;
                line.cursor = nullptr;
                continue;
            }
            line.cursor = line.cursor->next;
            if (line.cursor) {
                fetch_ahead(line.cursor);
                walking = true;
            }
        }
    }
}

CountEntry* make_entry(CountTable& table, const PendingLine& line) {
    std::size_t length = line.length;
    if (length > (SIZE_MAX - sizeof(CountEntry) - entry_alignment) / 2 - 1) exit_out_of_memory();
    char* room = arena_allocate(table.arena, entry_bytes(length));
    auto* entry = new (room) CountEntry{nullptr, line.count, line.hash, stored_length(length)};
    char* key_copy = room + sizeof(CountEntry);
    std::memcpy(key_copy, line.key, length);
    key_copy[length] = '\0';
    std::memcpy(key_copy + length + 1, line.text, length);
    key_copy[2 * length + 1] = '\0';
    return entry;
}

// Searches the nodes pushed onto the line's bucket after `head` was read: the entries made
// earlier in this batch, or the whole chain when it was not walked ahead (`head` none).
CountEntry* search_unwalked(CountTable& table, const PendingLine& line) {
    for (CountEntry* entry = bucket_of(table, line.hash); entry != line.head; entry = entry->next) {
        if (matches(*entry, line)) return entry;
    }
    return nullptr;
}

void apply_in_order(CountTable& table, LineBatch& batch) {
    for (std::size_t i = 0; i < batch.size; ++i) {
        PendingLine& line = batch.lines[i];
        table.total += line.count;
        CountEntry* entry = line.found ? line.found : search_unwalked(table, line);
        if (entry) {
            entry->count += line.count;
            continue;
        }
        CountEntry*& head = bucket_of(table, line.hash);
        entry = make_entry(table, line);
        entry->next = head;
        head = entry;
        ++table.distinct;
    }
}

}  // namespace

void count_batch(LineBatch& batch) {
    if (batch.size == 0) return;
    CountTable& table = count_table;
    prepare_keys(table, batch);
    for (std::size_t i = 0; i < batch.size; ++i) __builtin_prefetch(&bucket_of(table, batch.lines[i].hash));
    if (table.distinct >= walk_ahead_threshold) {
        walk_chains(table, batch);
    } else {
        fetch_chain_heads(table, batch);
    }
    apply_in_order(table, batch);
    batch.size = 0;
}

// Adds a line with its key's length and hash to the batch, counting the batch when it is full.
void queue_line(LineBatch& batch, const char* text, std::size_t key_length, std::uint32_t hash,
                std::uint64_t count) {
    PendingLine& line = batch.lines[batch.size++];
    line.count = count;
    line.text = text;
    line.length = key_length;
    line.hash = hash;
    if (batch.size == batch_capacity) count_batch(batch);
}


void add_line_bytes(const char* line, std::size_t length, bool fold) {
    LineBatch batch;
    batch.fold = fold;
    std::uint32_t hash = 0;
    std::size_t key_length = hash_key(line, length, fold, hash);
    queue_line(batch, line, key_length, hash);
    count_batch(batch);
}

bool add_counted_line(const char* line, std::size_t length, std::uint64_t count, bool fold) {
    if (count > UINT64_MAX - count_table.total) return false;
    LineBatch batch;
    batch.fold = fold;
    std::uint32_t hash = 0;
    std::size_t key_length = hash_key(line, length, fold, hash);
    queue_line(batch, line, key_length, hash, count);
    count_batch(batch);
    return true;
}

void add_line(const char* line, bool fold) {
    add_line_bytes(line, std::strlen(line), fold);
}

std::uint64_t count_of(const char* key) {
    std::size_t length = std::strlen(key);
    std::uint32_t hash = 0;
    hash_key(key, length, false, hash);
    for (const CountEntry* entry = bucket_of(count_table, hash); entry; entry = entry->next) {
        if (key_matches(*entry, hash, key, length)) return entry->count;
    }
    return 0;
}

void reset_table() {
    CountTable& table = count_table;
    std::fill(std::begin(table.buckets), std::end(table.buckets), nullptr);
    arena_release(table.arena);
    std::free(table.folded);
    table.folded = nullptr;
    table.folded_capacity = 0;
    table.distinct = 0;
    table.total = 0;
}

std::uint64_t table_distinct() {
    return count_table.distinct;
}

std::uint64_t table_total() {
    return count_table.total;
}
