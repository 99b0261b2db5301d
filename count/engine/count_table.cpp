/*
 * Counts lines in a process-wide hash table and keeps the first spelling of each distinct key with
 * its count. A line is cut at its first NUL and hashed, then queued in a batch; count_batch looks
 * up each key by bucket and tag, adding to the entry it finds or appending a new one. Buckets hold
 * only pointers and tags, while the entries themselves lie one after another in arena blocks, so
 * walk_entries can list them without touching the buckets. Results can share ownership of the
 * arena, and their entries then outlive reset_table.
 */
#include "count/engine/count_table.h"

#include "count/engine/table_internals.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

CountTable count_table;

// Leaves through _Exit, so no destructors or exit handlers run while other threads may still be
// using the table.
void exit_out_of_memory() {
    // Workers may run out together: the first one says it, the others wait for its exit.
    static std::atomic_flag exiting = ATOMIC_FLAG_INIT;
    if (exiting.test_and_set()) {
        // pause returns after a handled signal, hence the loop around it.
        for (;;) pause();
    }
    std::fputs("linetally: out of memory\n", stderr);
    std::_Exit(1);
}

// ---- Entries -----------------------------------------------------------------------------

namespace {

// The text starts directly behind the CountEntry object. The const is cast away because make_entry
// writes the text through this same helper.
char* text_bytes(const CountEntry& entry) {
    return const_cast<char*>(reinterpret_cast<const char*>(&entry + 1));
}

}  // namespace

// The flag bit must be masked off before the length is used. Lengths too large for the word are
// all stored as long_length and measured again with strlen, which works because a key never
// contains a NUL and make_entry ends the text with one.
std::size_t entry_length(const CountEntry& entry) {
    std::uint32_t length = length_word(entry) & ~folded_key_flag;
    if (length != long_length) return length;
    return std::strlen(text_bytes(entry));
}

const char* entry_text(const CountEntry& entry) {
    return text_bytes(entry);
}

// Resumable: each call continues where `walk` stopped and fills at most `room` pointers. Fewer
// than `room` means the walk has reached its end, and further calls then return 0. Blocks go from
// newest to oldest, with entries in allocation order inside each, so the overall order is not the
// order of first appearance.
std::size_t walk_entries(EntryWalk& walk, const CountEntry** into, std::size_t room) {
    if (!count_table.arena) return 0;
    const EntryArena& arena = *count_table.arena;
    const ArenaBlock* newest = arena.blocks.get();
    if (!walk.started) {
        walk.started = true;
        walk.block = newest;
        walk.at = newest ? first_slot(newest) : nullptr;
    }
    std::size_t filled = 0;
    while (walk.block && filled < room) {
        const auto* block = static_cast<const ArenaBlock*>(walk.block);
        // The newest block is still being filled, so its end is the arena's free_begin; used_end
        // is set only once a block stops being the newest.
        const char* end = block == newest ? arena.free_begin : block->used_end;
        if (walk.at >= end) {
            walk.block = block->next;
            walk.at = block->next ? first_slot(block->next) : nullptr;
            continue;
        }
        // walk.at points at a slot's length word, and the entry follows it. The step to the next
        // slot must use the same slot_bytes that make_entry allocated with, or the walk would land
        // inside an entry.
        const auto* entry = reinterpret_cast<const CountEntry*>(walk.at + length_word_bytes);
        into[filled++] = entry;
        walk.at += slot_bytes(entry_length(*entry));
    }
    return filled;
}

// ---- Arena -------------------------------------------------------------------------------

namespace {

constexpr std::size_t first_block_size = std::size_t{64} << 10;
constexpr std::size_t largest_block_size = std::size_t{16} << 20;

// Sizes double with each block already in the list: 64 KiB for the first, 128 KiB for the second,
// up to 16 MiB from the ninth on. A slot larger than that gets a block of its own size, with space
// added for the block header and alignment.
std::size_t next_block_size(const EntryArena& arena, std::size_t needed) {
    std::size_t size = first_block_size;
    for (ArenaBlock* b = arena.blocks.get(); b && size < largest_block_size; b = b->next) size *= 2;
    return std::max(size, needed + sizeof(ArenaBlock) + entry_alignment);
}

// Room for a slot of `size` bytes (a multiple of the entry alignment) in the newest block, or
// a new one.
char* arena_allocate(EntryArena& arena, std::size_t size) {
    // An arena without blocks has no free room, so its first allocation also comes through here.
    // Room left in the old block is given up, not searched again later.
    if (static_cast<std::size_t>(arena.free_end - arena.free_begin) < size) {
        std::size_t block_size = next_block_size(arena, size);
        auto* block = static_cast<ArenaBlock*>(std::malloc(block_size));
        if (!block) exit_out_of_memory();
        note_table_memory(static_cast<std::int64_t>(block_size));
        // Records where the old block's entries stop, before free_begin moves on; walk_entries
        // would otherwise have no end for it.
        if (arena.blocks) arena.blocks->used_end = arena.free_begin;
        *block = ArenaBlock{arena.blocks.release(), nullptr};
        // The old list was released into the new block's `next` first, so this reset frees
        // nothing.
        arena.blocks.reset(block);
        arena.free_begin = first_slot(block);
        arena.free_end = reinterpret_cast<char*>(block) + block_size;
    }
    char* room = arena.free_begin;
    arena.free_begin += size;
    return room;
}

}  // namespace

// Owning the newest block means owning the whole list. `next` is read before the free, since the
// block is gone afterwards.
void FreeArenaBlocks::operator()(ArenaBlock* newest) const {
    for (ArenaBlock* b = newest; b;) {
        ArenaBlock* next = b->next;
        std::free(b);
        b = next;
    }
}

// Creates the arena on first use, and again after reset_table has left the old one to its other
// holders.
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

// Shares ownership of the arena, which makes reset_table detach it instead of freeing its entries.
// The pointer is null if nothing has created an arena yet.
std::shared_ptr<const EntryArena> hold_entries() {
    return count_table.arena;
}

// Moves the blocks of `from` into `into` without copying, so pointers to entries stay valid.
// `from` ends empty and can be filled again.
void arena_adopt(EntryArena& into, EntryArena& from) {
    if (!from.blocks) return;
    from.blocks->used_end = from.free_begin;
    if (!into.blocks) {
        into = std::move(from);
        // The move leaves the plain free_begin and free_end behind in `from`; without clearing
        // them, its next allocation would write into a block that `into` now owns.
        from = EntryArena{};
        return;
    }
    ArenaBlock* oldest = from.blocks.get();
    while (oldest->next) oldest = oldest->next;
    // The adopted blocks go behind the newest block of `into`, which has to stay first because
    // free_begin and free_end describe its room.
    oldest->next = into.blocks->next;
    into.blocks->next = from.blocks.release();
    from = EntryArena{};
}

// ---- Keys --------------------------------------------------------------------------------

namespace {

template <typename Word>
Word load_word(const char* bytes) {
    Word word;
    // memcpy allows any alignment, as the words compared start at arbitrary text positions.
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Equal bytes; short keys are compared as two overlapping words, without a loop.
bool same_bytes(const char* a, const char* b, std::size_t length) {
    if (length > 16) return std::memcmp(a, b, length) == 0;
    // For length 11 the words cover bytes 0 to 7 and 3 to 10; the overlap is compared twice, which
    // is harmless. Length 5 below works alike with bytes 0 to 3 and 1 to 4.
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

// Equal keys when either side is folded: each byte folded as its side asks.
bool same_key_bytes(const char* a, bool fold_a, const char* b, bool fold_b, std::size_t length) {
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

// Compares lengths first, then bytes, each side folded only if its own flag asks. An entry "Apple"
// counted with folding thus matches an exact key "apple", but an exact key "Apple" does not match
// it.
bool key_matches(const CountEntry& entry, const LineKey& key) {
    std::uint32_t word = length_word(entry);
    std::uint32_t length = word & ~folded_key_flag;
    if (length != stored_length(key.length)) return false;
    // All very long keys share one stored length, so their real lengths must be compared before
    // the bytes are.
    if (length == long_length && entry_length(entry) != key.length) return false;
    bool entry_folded = (word & folded_key_flag) != 0;
    if (!entry_folded && !key.fold) return same_bytes(text_bytes(entry), key.text, key.length);
    return same_key_bytes(text_bytes(entry), entry_folded, key.text, key.fold, key.length);
}

// Whether folding changes any byte of the text: only then is the entry's key the folded text.
bool folding_changes(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        // The cast wraps bytes below 'A' to large values, so one comparison tests both ends: 'Z'
        // gives 25 and passes, '[' gives 26 and '@' gives 255.
        if (static_cast<unsigned char>(text[i] - 'A') < 26) return true;
    }
    return false;
}

// Copies the line as spelled and only flags it as folded, so the report can show the first
// spelling. "apple" counted with folding gets no flag, which keeps later exact comparisons on the
// fast same_bytes path.
CountEntry* make_entry(EntryArena& arena, const LineKey& key, std::uint64_t count) {
    std::size_t length = key.length;
    // Keeps the sums for the slot and block sizes from wrapping around to a small allocation.
    if (length > SIZE_MAX - 2 * sizeof(ArenaBlock) - 4 * entry_alignment) exit_out_of_memory();
    char* slot = arena_allocate(arena, slot_bytes(length));
    std::uint32_t word = stored_length(length);
    if (key.fold && folding_changes(key.text, length)) word |= folded_key_flag;
    std::memcpy(slot, &word, sizeof word);
    auto* entry = new (slot + length_word_bytes) CountEntry{count};
    char* text = text_bytes(*entry);
    std::memcpy(text, key.text, length);
    text[length] = '\0';
    return entry;
}

// ---- Buckets -------------------------------------------------------------------------------

std::uint16_t* bucket_tags(const Bucket& bucket) {
    return reinterpret_cast<std::uint16_t*>(bucket.entries + bucket.capacity);
}

Bucket& bucket_of(CountTable& table, std::uint32_t hash) {
    return table.buckets[hash_bucket(hash)];
}

// Small buckets double; large ones grow by a quarter, so the room left unused stays small when
// every bucket holds hundreds of entries.
std::uint32_t next_capacity(std::uint32_t capacity) {
    // Capacities run 0, 4, 8, 16, 32, then 40, 56 and so on: 32 + 8 is 40, and 40 + 10 is rounded
    // up to the multiple of eight, 56.
    if (capacity < 32) return capacity ? capacity * 2 : 4;
    if (capacity > UINT32_MAX / 2) exit_out_of_memory();
    return (capacity + capacity / 4 + 7) / 8 * 8;
}

// One allocation holds all the pointers followed by all the tags. The tags' position depends on
// the capacity, so they are copied separately, and before the bucket's fields change, because
// bucket_tags still has to find the old ones.
void grow_bucket(Bucket& bucket) {
    std::uint32_t capacity = next_capacity(bucket.capacity);
    std::size_t bytes = std::size_t{capacity} * (sizeof(CountEntry*) + sizeof(std::uint16_t));
    auto* entries = static_cast<CountEntry**>(std::malloc(bytes));
    if (!entries) exit_out_of_memory();
    auto* tags = reinterpret_cast<std::uint16_t*>(entries + capacity);
    if (bucket.size > 0) {
        std::memcpy(entries, bucket.entries, bucket.size * sizeof(CountEntry*));
        std::memcpy(tags, bucket_tags(bucket), bucket.size * sizeof(std::uint16_t));
    }
    std::free(bucket.entries);
    note_table_memory(static_cast<std::int64_t>(capacity - bucket.capacity) *
                      static_cast<std::int64_t>(sizeof(CountEntry*) + sizeof(std::uint16_t)));
    bucket.entries = entries;
    bucket.capacity = capacity;
}

// Entries are only ever added at the end, so a higher slot is a newer entry; the searches rely on
// this.
void append_entry(Bucket& bucket, CountEntry* entry, std::uint16_t tag) {
    if (bucket.size == bucket.capacity) grow_bucket(bucket);
    bucket.entries[bucket.size] = entry;
    bucket_tags(bucket)[bucket.size] = tag;
    ++bucket.size;
}

// The newest slot at or below `below` whose tag matches, or none (UINT32_MAX).
std::uint32_t newest_match(const Bucket& bucket, std::uint16_t tag, std::uint32_t below) {
    const std::uint16_t* tags = bucket_tags(bucket);
    // The search begins at `below` - 1, so passing the bucket's size covers its last entry and
    // reads nothing beyond it.
    std::uint32_t i = below;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(tag));
    for (; i >= 8; i -= 8) {
        __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + i - 8));
        auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(group, wanted)));
        // The mask has two bits per tag, so half the highest set bit is the lane. With i = 20 and
        // a hit in lane 5, bits 10 and 11 are set, and the result is 12 + 11 / 2 = 17.
        if (hits) return i - 8 + (31u - static_cast<unsigned>(__builtin_clz(hits))) / 2;
    }
#endif
    while (i > 0) {
        --i;
        if (tags[i] == tag) return i;
    }
    return UINT32_MAX;
}

// The entry holding the key, or none. The tags are walked newest first, eight at a time.
CountEntry* find_entry(const Bucket& bucket, const LineKey& key) {
    const std::uint16_t* tags = bucket_tags(bucket);
    std::uint16_t tag = hash_tag(key.hash);
    std::uint32_t i = bucket.size;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(tag));
    for (; i >= 8; i -= 8) {
        __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + i - 8));
        auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(group, wanted)));
        while (hits) {
            unsigned top = 31u - static_cast<unsigned>(__builtin_clz(hits));  // the newest hit's high byte
            std::uint32_t slot = i - 8 + top / 2;
            if (key_matches(*bucket.entries[slot], key)) return bucket.entries[slot];
            // Clears both bits of the rejected tag, so the next round takes the next older hit in
            // the group.
            hits &= ~(3u << (top - 1));
        }
    }
#endif
    while (i > 0) {
        --i;
        if (tags[i] == tag && key_matches(*bucket.entries[i], key)) return bucket.entries[i];
    }
    return nullptr;
}

}  // namespace

// The key ends at the first NUL: "ab", NUL, "cd" with length 5 gives a key of 2 bytes. The
// returned length must go with the hash, which covers just those bytes.
std::size_t hash_key(const char* line, std::size_t length, bool fold, std::uint32_t& hash) {
    const auto* nul = static_cast<const char*>(std::memchr(line, '\0', length));
    std::size_t key_length = nul ? static_cast<std::size_t>(nul - line) : length;
    hash = key_hash(line, key_length, fold);
    return key_length;
}

void fetch_bucket(const CountTable& table, std::uint32_t hash) {
    __builtin_prefetch(&table.buckets[hash_bucket(hash)]);
}

void fetch_tags(const CountTable& table, std::uint32_t hash) {
    const Bucket& bucket = table.buckets[hash_bucket(hash)];
    // Fetches the tags of the last slots, because the search starts at the newest.
    if (bucket.size > 0) __builtin_prefetch(bucket_tags(bucket) + bucket.size - 1);
}

// Called twice per line: first to fetch the slot's pointer, then, once that has had time to
// arrive, to read it and fetch the entry. The tag match is only a guess at the right entry, and a
// wrong one costs time but never changes a count.
void fetch_match(const CountTable& table, std::uint32_t hash, bool entry_itself) {
    const Bucket& bucket = table.buckets[hash_bucket(hash)];
    std::uint32_t slot = newest_match(bucket, hash_tag(hash), bucket.size);
    if (slot == UINT32_MAX) return;
    if (!entry_itself) {
        __builtin_prefetch(bucket.entries + slot);
        return;
    }
    const char* entry = reinterpret_cast<const char*>(bucket.entries[slot]);
    __builtin_prefetch(entry - length_word_bytes);
    __builtin_prefetch(entry + 60);  // most of a line of up to a hundred bytes
}

// Returns true when the key was new. The caller keeps `distinct` and `total`, which are not
// touched here.
bool count_key(CountTable& table, EntryArena& arena, const LineKey& key, std::uint64_t count) {
    Bucket& bucket = bucket_of(table, key.hash);
    if (CountEntry* entry = find_entry(bucket, key)) {
        entry->count += count;
        return false;
    }
    append_entry(bucket, make_entry(arena, key, count), hash_tag(key.hash));
    return true;
}

// ---- Counting ----------------------------------------------------------------------------

namespace {

// Below this many entries the table stays in the caches and fetching ahead costs more than it
// saves.
constexpr std::uint64_t staged_fetch_threshold = bucket_count;

}  // namespace

void count_batch(LineBatch& batch) {
    CountTable& table = count_table;
    // One step of every line's lookup after another, so their cache misses overlap.
    if (table.distinct >= staged_fetch_threshold) {
        // Each pass reads what the one before it fetched: the bucket, its tags, the pointer, the
        // entry. Merging the loops would make each line wait for its own misses.
        for (std::size_t i = 0; i < batch.size; ++i) fetch_bucket(table, batch.lines[i].key.hash);
        for (std::size_t i = 0; i < batch.size; ++i) fetch_tags(table, batch.lines[i].key.hash);
        for (std::size_t i = 0; i < batch.size; ++i) fetch_match(table, batch.lines[i].key.hash, false);
        for (std::size_t i = 0; i < batch.size; ++i) fetch_match(table, batch.lines[i].key.hash, true);
    }
    EntryArena& arena = table_arena();
    // Lines are applied in order, so a key repeated within the batch finds the entry its first
    // line has just made, and the first spelling wins.
    for (std::size_t i = 0; i < batch.size; ++i) {
        const PendingLine& line = batch.lines[i];
        table.total += line.count;
        if (count_key(table, arena, line.key, line.count)) ++table.distinct;
    }
    batch.size = 0;
}

void add_line_bytes(const char* line, std::size_t length, bool fold) {
    LineBatch batch;
    batch.fold = fold;
    std::uint32_t hash = 0;
    std::size_t key_length = hash_key(line, length, fold, hash);
    queue_line(batch, line, key_length, hash);
    // Counts the line before returning. make_entry copies the bytes of a new key, so the caller's
    // buffer may be reused afterwards.
    count_batch(batch);
}

bool add_counted_line(const char* line, std::size_t length, std::uint64_t count, bool fold) {
    // Refuses a count that would wrap the total, before anything is changed. The test subtracts
    // because the sum itself could overflow.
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

// Looks the key up exactly as given. For lines counted with folding, the key must therefore be
// passed in its folded form, "apple" and not "Apple".
std::uint64_t count_of(const char* key) {
    LineKey exact{key, std::strlen(key), 0, false};
    hash_key(key, exact.length, false, exact.hash);
    const CountEntry* entry = find_entry(bucket_of(count_table, exact.hash), exact);
    return entry ? entry->count : 0;
}

// The buckets own only their arrays, while the entries belong to the arena. Entry pointers taken
// earlier stay valid only if someone still holds the arena through hold_entries.
void reset_table() {
    CountTable& table = count_table;
    for (Bucket& bucket : table.buckets) {
        std::free(bucket.entries);
        bucket = Bucket{};
    }
    // Results whose rows refer to the entries keep the arena; otherwise it is emptied for reuse.
    if (table.arena.use_count() == 1) *table.arena = EntryArena{};
    else table.arena.reset();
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
