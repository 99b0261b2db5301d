// Counting the keys of lines, on one thread and in the parallel reader's chunks.
#include "count/engine/line_keying.h"

#include <algorithm>
#include <cstring>

bool find_line(const char* begin, const char* end, bool at_end, FoundLine& line) {
    auto span = static_cast<std::size_t>(end - begin);
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', span));
    std::size_t length = lf ? static_cast<std::size_t>(lf - begin) : span;
    const void* nul = std::memchr(begin, '\0', length);
    if (!lf && !at_end && !nul) return false;
    line.raw_length = lf ? length + 1 : length;
    line.runs_on = !lf && !at_end;
    if (nul) {
        line.text_length = static_cast<std::size_t>(static_cast<const char*>(nul) - begin);
        return true;  // CRs before a NUL do not end the line, so they stay
    }
    while (length > 0 && (begin[length - 1] == '\r')) --length;
    line.text_length = length;
    return true;
}

// ---- One thread ----------------------------------------------------------------------------

namespace {

constexpr std::size_t first_store_bytes = std::size_t{16} << 10;

// A lasting copy of a key made in the scratch. When the store is full the batch is counted
// first, since its keys may point into the store.
const char* store_key(KeyedBatch& keyed, std::string_view key) {
    std::string& store = keyed.store;
    if (store.capacity() - store.size() < key.size()) {
        count_batch(keyed.batch);
        std::size_t wanted = std::max({first_store_bytes, store.capacity() * 2, key.size()});
        store.clear();
        store.reserve(wanted);
    }
    std::size_t at = store.size();
    store.append(key);
    return store.data() + at;
}

bool within(std::string_view key, const ReadBuffer& buffer) {
    return key.data() >= buffer.bytes && key.data() + key.size() <= buffer.bytes + buffer.end;
}

}  // namespace

bool count_buffered_keys(ReadBuffer& buffer, KeyedBatch& keyed, bool at_end, bool& skipping, LineKeying& keying) {
    if (skipping && !skip_to_line_end(buffer)) return true;
    skipping = false;
    const char* end = buffer.bytes + buffer.end;
    while (buffer.start < buffer.end && !skipping) {
        const char* begin = buffer.bytes + buffer.start;
        FoundLine line;
        if (!find_line(begin, end, at_end, line)) break;
        buffer.start += line.raw_length;
        skipping = line.runs_on;
        std::string_view key;
        KeyOutcome outcome = make_key(*keying.recipe, keyed.scratch, {begin, line.text_length}, key);
        if (outcome == KeyOutcome::skipped) continue;
        if (outcome == KeyOutcome::failed) {
            keying.failure = match_failure_text(keyed.scratch.match);
            count_batch(keyed.batch);
            return false;
        }
        const char* text = within(key, buffer) ? key.data() : store_key(keyed, key);
        std::uint64_t hash = 0;
        std::size_t length = hash_key(text, key.size(), keyed.batch.fold, hash);
        queue_line(keyed.batch, text, length, hash);
    }
    count_batch(keyed.batch);
    keyed.store.clear();
    return true;
}

// ---- The parallel reader -------------------------------------------------------------------

namespace {

// As record_line does for lines: a key repeated within the chunk adds to its record.
void record_key(Chunk& chunk, std::string_view key, bool fold) {
    std::uint64_t hash = 0;
    std::size_t length = hash_key(key.data(), key.size(), fold, hash);
    std::vector<LineRecord>& range = chunk.ranges[range_of(hash, chunk.ranges.size())];
    std::uint64_t& slot = chunk.recent[(hash >> 20) % chunk.recent.size()];
    std::size_t index = slot & 0xFFFFFFFFu;
    // Keys that agree in the slot's 32 bits of the hash may lie in other partitions: the
    // record's own hash tells.
    if (index && (slot >> 32) == (hash & 0xFFFFFFFFu) && index <= range.size() && range[index - 1].hash == hash) {
        LineRecord& seen = range[index - 1];
        if (seen.length == length && same_key(chunk.keys.data() + seen.offset, key.data(), length, fold)) {
            ++seen.count;
            return;
        }
    }
    range.push_back(LineRecord{hash, chunk.keys.size(), length, 1});
    chunk.keys.append(key.data(), length);
    if (range.size() < 0xFFFFFFFFu) slot = hash << 32 | range.size();
}

}  // namespace

void record_keys(Chunk& chunk, int descriptor, std::uint64_t read_from, std::size_t begin, std::size_t limit,
                 bool at_end, bool fold) {
    std::size_t at = begin;
    bool runs_on = false;
    // As for whole lines: the bytes after the last LF of a file that shrank are no line.
    bool last_line_counts = at_end && !chunk.shrunk;
    while (at < limit && at < chunk.size && !runs_on) {
        FoundLine line;
        if (!find_line(chunk.bytes + at, chunk.bytes + chunk.size, last_line_counts, line)) {
            if (at_end) break;
            if (!read_to_line_end(chunk, descriptor, read_from, at, at_end)) return;
            last_line_counts = at_end && !chunk.shrunk;
            continue;
        }
        std::string_view key;
        KeyOutcome outcome = make_key(*chunk.recipe, *chunk.key_scratch, {chunk.bytes + at, line.text_length}, key);
        if (outcome == KeyOutcome::failed) {
            chunk.key_failed = true;
            chunk.key_failure = match_failure_text(chunk.key_scratch->match);
            return;
        }
        if (outcome == KeyOutcome::counted) record_key(chunk, key, fold);
        ++chunk.lines;
        at += line.raw_length;
        runs_on = line.runs_on;
    }
    if (chunk.from_file && at > begin) chunk.lines_end = read_from + at;
    if (!runs_on || !chunk.from_file) return;
    if (chunk.end == chunk.stream_end) pass_line_end(chunk, descriptor, read_from);
    else chunk.runs_on = true;
}
