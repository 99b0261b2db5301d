#include "count/count_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

CountTable count_table;

const char sample_text[] = "apple\nbanana\napple\nApple\nbanana\napple\n";
static_assert(sizeof sample_text == sample_length + 1);

void exit_out_of_memory() {
    std::fputs("linetally: out of memory\n", stderr);
    std::_Exit(1);
}

// ---- Entries -----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t hash_seed = 0x739D0383u;  // low 16 bits: the bucket hash's start 0x0383
constexpr std::uint32_t hash_multiplier = 0x01B3u;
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

struct ArenaBlock {
    ArenaBlock* next;  // the block made before this one
    char* used_end;    // end of the entries in it; the newest block's end is the arena's free_begin
};

namespace {

constexpr std::size_t first_block_size = std::size_t{64} << 10;
constexpr std::size_t largest_block_size = std::size_t{16} << 20;
constexpr std::size_t entry_alignment = alignof(CountEntry);
static_assert(sizeof(ArenaBlock) % entry_alignment == 0);

std::size_t next_block_size(const EntryArena& arena, std::size_t needed) {
    std::size_t size = first_block_size;
    for (ArenaBlock* b = arena.blocks; b && size < largest_block_size; b = b->next) size *= 2;
    return std::max(size, needed + sizeof(ArenaBlock));
}

char* block_start(ArenaBlock* block) {
    return reinterpret_cast<char*>(block) + sizeof(ArenaBlock);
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

std::size_t entry_bytes(std::size_t length) {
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

}  // namespace

// ---- Counting ----------------------------------------------------------------------------
//
// Lines are counted in small batches. Each line of a batch is hashed first, then all their
// chains are walked side by side, one node per line per round, with the next nodes fetched
// ahead: in a large table each node is a cache miss, and this way the misses of several lines
// overlap instead of following one another. The results are then applied in line order, so
// counts, first spellings and chain order are exactly those of counting one line at a time.

namespace {

constexpr std::size_t batch_capacity = 32;
// Below this many entries the table stays in the caches and each line is simply looked up in
// turn; walking ahead only pays once the nodes are cache misses.
constexpr std::uint64_t walk_ahead_threshold = bucket_count;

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

unsigned char key_byte(unsigned char b, bool fold) {
    return fold && static_cast<unsigned char>(b - 'A') < 26 ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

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
                std::uint64_t count = 1) {
    PendingLine& line = batch.lines[batch.size++];
    line.count = count;
    line.text = text;
    line.length = key_length;
    line.hash = hash;
    if (batch.size == batch_capacity) count_batch(batch);
}

}  // namespace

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

// ---- Reading -----------------------------------------------------------------------------

namespace {

// One line found in the read buffer.
struct ScannedLine {
    std::size_t raw_length = 0;  // bytes up to and including its LF
    std::size_t key_length = 0;  // bytes before its first NUL, without trailing CR and LF
    std::uint32_t hash = 0;      // of those bytes, folded when the run folds
};

// Finds the line that starts at `begin` and hashes its key in the same pass: one walk over its
// bytes, one test for every byte above CR; `*end` must be an LF. Returns false when no LF comes
// before `end` and more bytes may follow. A run of CRs is hashed as it comes, and the hash before
// its first CR is kept aside: when the run turns out to end the line (at the LF or the end of
// the stream) the key stops there. A NUL ends the key with any CRs before it, because they were
// not at the end of the line.
template <bool fold>
bool scan_line(const char* begin, const char* end, bool at_end, ScannedLine& line) {
    std::uint32_t h = hash_seed;
    std::uint32_t hash_before_crs = hash_seed;
    const char* crs_start = begin;
    const char* p = begin;
    for (;; ++p) {  // the LF placed after the buffered bytes stops this loop at `end`
        auto b = static_cast<unsigned char>(*p);
        std::uint32_t next = (h ^ key_byte(b, fold)) * hash_multiplier;
        if (b > '\r') {
            h = next;
            continue;
        }
        if (b == '\n' || b == '\0') break;
        if (b == '\r' && (p == begin || p[-1] != '\r')) {
            hash_before_crs = h;
            crs_start = p;
        }
        h = next;
    }
    if (p < end && *p == '\0') {
        line.key_length = static_cast<std::size_t>(p - begin);
        line.hash = h;
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!p && !at_end) return false;
        line.raw_length = p ? static_cast<std::size_t>(p - begin) + 1 : static_cast<std::size_t>(end - begin);
        return true;
    }
    if (p == end && !at_end) return false;
    bool ends_in_crs = p > begin && p[-1] == '\r';
    line.key_length = static_cast<std::size_t>((ends_in_crs ? crs_start : p) - begin);
    line.hash = ends_in_crs ? hash_before_crs : h;
    line.raw_length = static_cast<std::size_t>(p - begin) + (p < end ? 1 : 0);
    return true;
}

// The bytes read and not yet counted. One byte past `capacity` is kept for an LF written after
// the last byte read, so the line scan needs no end test of its own.
struct ReadBuffer {
    char* bytes = nullptr;
    std::size_t capacity = 0;
    std::size_t start = 0;  // first byte not yet counted
    std::size_t end = 0;    // one past the last byte read
};

// Counts every complete line in the buffer (and at the end of the stream the last one, which
// may lack its LF). The batch is empty afterwards, since the buffer is about to move.
template <bool fold>
void count_buffered_lines(ReadBuffer& buffer, LineBatch& batch, bool at_end) {
    while (buffer.start < buffer.end) {
        const char* begin = buffer.bytes + buffer.start;
        ScannedLine line;
        if (!scan_line<fold>(begin, buffer.bytes + buffer.end, at_end, line)) break;
        queue_line(batch, begin, line.key_length, line.hash);
        buffer.start += line.raw_length;
    }
    count_batch(batch);
}

// Moves the unfinished line to the front, doubling the buffer when it fills the whole of it.
void make_room(ReadBuffer& buffer) {
    if (buffer.start > 0) {
        std::memmove(buffer.bytes, buffer.bytes + buffer.start, buffer.end - buffer.start);
        buffer.end -= buffer.start;
        buffer.start = 0;
    }
    if (buffer.end < buffer.capacity) return;
    if (buffer.capacity > SIZE_MAX / 2) exit_out_of_memory();
    char* grown = static_cast<char*>(std::realloc(buffer.bytes, buffer.capacity * 2 + 1));
    if (!grown) exit_out_of_memory();
    buffer.bytes = grown;
    buffer.capacity *= 2;
}

bool is_regular_file(int descriptor) {
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

// Reads up to `wanted` bytes. Without a hook, or from a regular file, stdio reads as much as it
// can. With a hook, a pipe or terminal is read straight through its descriptor after waiting for
// it with the hook called meanwhile, so whatever has arrived is counted and the hook keeps being
// called however slowly the bytes come; the stream has had nothing read through stdio before.
std::size_t read_block(std::FILE* stream, char* into, std::size_t wanted, ProgressTicker& ticker,
                       bool follow_descriptor, bool& at_end, int& error) {
    if (!follow_descriptor) {
        errno = 0;
        std::size_t got = std::fread(into, 1, wanted, stream);
        at_end = got < wanted;
        if (at_end && std::ferror(stream)) error = errno ? errno : EIO;
        return got;
    }
    int descriptor = fileno(stream);
    for (;;) {
        wait_readable(ticker, descriptor);
        ssize_t got = read(descriptor, into, wanted);
        if (got > 0) return static_cast<std::size_t>(got);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        at_end = true;
        if (got < 0) error = errno;
        return 0;
    }
}

}  // namespace

int read_lines(std::FILE* stream, bool fold, std::size_t buffer_size) {
    static const ProgressHook no_hook;
    return read_lines(stream, fold, no_hook, buffer_size);
}

int read_lines(std::FILE* stream, bool fold, const ProgressHook& progress, std::size_t buffer_size) {
    ReadBuffer buffer;
    buffer.capacity = std::clamp<std::size_t>(buffer_size, 1, SIZE_MAX / 4);
    buffer.bytes = static_cast<char*>(std::malloc(buffer.capacity + 1));
    if (!buffer.bytes) exit_out_of_memory();
    LineBatch batch;
    batch.fold = fold;
    ProgressTicker ticker;
    bool follow_descriptor = false;
    if (progress) {
        std::uint64_t bytes_total = bytes_left_in_file(fileno(stream));
        ticker = start_progress(progress, bytes_total);
        follow_descriptor = bytes_total == 0 && !is_regular_file(fileno(stream));
    }
    int error = 0;
    for (bool at_end = false; !at_end && !error;) {
        make_room(buffer);
        std::size_t got = read_block(stream, buffer.bytes + buffer.end, buffer.capacity - buffer.end, ticker,
                                     follow_descriptor, at_end, error);
        buffer.end += got;
        buffer.bytes[buffer.end] = '\n';
        if (fold) count_buffered_lines<true>(buffer, batch, at_end);
        else count_buffered_lines<false>(buffer, batch, at_end);
        ticker.figures.bytes_read += got;
        ticker.figures.lines = count_table.total;
        ticker.figures.distinct = count_table.distinct;
        tick_progress(ticker);
    }
    std::free(buffer.bytes);
    return error;
}

// ---- Report order ------------------------------------------------------------------------

namespace {

// A sort record: the count and the text's first sixteen bytes (big-endian, zero-padded) settle
// most comparisons without touching the entry, which is a cache miss in a large table. Texts
// contain no NUL, so equal prefixes mean both texts are longer than the prefix.
struct SortKey {
    std::uint64_t count;
    std::uint64_t prefix[2];
    const CountEntry* entry;
};

constexpr std::size_t prefix_bytes = sizeof(SortKey::prefix);

void set_text_prefix(SortKey& key) {
    const auto* text = reinterpret_cast<const unsigned char*>(entry_text(*key.entry));
    std::size_t length = std::min(entry_length(*key.entry), prefix_bytes);
    for (std::size_t i = 0; i < prefix_bytes; ++i)
        key.prefix[i / 8] = (key.prefix[i / 8] << 8) | (i < length ? text[i] : 0u);
}

// Texts ascending by unsigned byte order, as strcmp orders them.
bool text_before(const SortKey& a, const SortKey& b) {
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
    return std::strcmp(entry_text(*a.entry) + prefix_bytes, entry_text(*b.entry) + prefix_bytes) < 0;
}

bool count_before(const SortKey& a, const SortKey& b) {
    if (a.count != b.count) return a.count > b.count;
    return text_before(a, b);
}

void collect_sort_keys(std::vector<SortKey>& keys) {
    keys.reserve(std::max<std::uint64_t>(count_table.distinct, 1));
    for_each_entry(count_table.arena, [&](const CountEntry& entry) {
        keys.push_back(SortKey{entry.count, {0, 0}, &entry});
        set_text_prefix(keys.back());
    });
}

}  // namespace

bool sorted_entries(SortOrder order, std::vector<const CountEntry*>& entries) {
    entries.clear();
    try {
        std::vector<SortKey> keys;
        collect_sort_keys(keys);
        if (order == SortOrder::alpha)
            std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) { return text_before(a, b); });
        else
            std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) { return count_before(a, b); });
        entries.reserve(keys.size());
        for (const SortKey& key : keys) entries.push_back(key.entry);
    } catch (const std::bad_alloc&) {
        entries = {};
        return false;
    }
    return true;
}

std::vector<const CountEntry*> select_rows(std::vector<const CountEntry*> sorted, std::int32_t min_count,
                                           std::int32_t limit) {
    auto least = static_cast<std::uint32_t>(min_count);
    std::size_t taken = 0;
    for (const CountEntry* entry : sorted) {
        if (entry->count < least) continue;
        if (limit >= 0 && taken >= static_cast<std::size_t>(limit)) break;
        sorted[taken++] = entry;
    }
    sorted.resize(taken);
    return sorted;
}
