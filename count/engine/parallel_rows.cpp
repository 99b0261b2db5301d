// Counted lines ("rows") in the parallel reader's chunks: recorded with their counts by the
// workers, then checked chunk by chunk in input order by the calling thread.
#include <cstring>
#include <vector>

#include "count/engine/parallel_chunks.h"
#include "count/engine/parallel_reader.h"
#include "count/engine/table_internals.h"

namespace {

// A row's text holds no NUL: it is its whole key.
template <bool fold>
void record_row(Chunk& chunk, const CountedText& row) {
    std::uint32_t hash = key_hash(row.text, row.length, fold);
    auto offset = static_cast<std::size_t>(row.text - chunk.bytes);
    chunk.row_ranges[range_of(hash, chunk.row_ranges.size())].push_back(RowRecord{offset, row.length, hash, row.count});
    chunk.rows_sum_wrapped = chunk.rows_sum_wrapped || row.count > UINT64_MAX - chunk.rows_sum;
    chunk.rows_sum += row.count;
}

// The row that starts at `at` in the chunk: up to its LF, or to the end of the bytes.
const char* row_end(const Chunk& chunk, const char* at) {
    return static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(chunk.bytes + chunk.size - at)));
}

// The row whose count takes the total past 64 bits, from the chunk's records in input order
// (their texts lie in the order of their lines): a reader may have rewritten the lines it read,
// so they are not read again. It comes before any faulty row, since the chunk's sum stops there.
bool find_overflow(const Chunk& chunk, RowTally& tally) {
    std::vector<std::size_t> next(chunk.row_ranges.size(), 0);  // of each range, the next record
    for (;;) {
        const RowRecord* first = nullptr;
        std::size_t first_range = 0;
        for (std::size_t r = 0; r < next.size(); ++r) {
            if (next[r] == chunk.row_ranges[r].size()) continue;
            const RowRecord& record = chunk.row_ranges[r][next[r]];
            if (!first || record.offset < first->offset) {
                first = &record;
                first_range = r;
            }
        }
        if (!first) break;  // not reached: the sum said so
        ++next[first_range];
        ++tally.rows;
        if (first->count > UINT64_MAX - tally.total) break;
        tally.total += first->count;
    }
    tally.fault = RowFault::past_64_bits;
    return false;
}

}  // namespace

void clear_rows(Chunk& chunk, std::size_t ranges, CountedTextReader read_row) {
    chunk.read_row = read_row;
    chunk.row_ranges.resize(ranges);
    for (auto& range : chunk.row_ranges) range.clear();
    chunk.rows_begin = 0;
    chunk.rows_sum = 0;
    chunk.rows_sum_wrapped = false;
    chunk.faulty_row = false;
}

template <bool fold>
void record_rows(Chunk& chunk, int descriptor, std::uint64_t read_from, std::size_t begin, std::size_t limit,
                 bool at_end) {
    chunk.rows_begin = begin;
    std::size_t at = begin;
    while (at < limit && at < chunk.size) {
        const char* lf = row_end(chunk, chunk.bytes + at);
        if (!lf && at_end && chunk.shrunk) break;  // the cut-off start of a row of a shrinking file
        // A row that holds a NUL is no row whatever follows: it is not read on to its LF.
        bool holds_nul = !lf && std::memchr(chunk.bytes + at, '\0', chunk.size - at);
        if (!lf && !at_end && !holds_nul) {
            if (!read_to_line_end(chunk, descriptor, read_from, at, at_end)) return;
            continue;
        }
        std::size_t length = lf ? static_cast<std::size_t>(lf - (chunk.bytes + at)) : chunk.size - at;
        CountedText row;
        bool is_row = chunk.read_row(chunk.bytes + at, length, row);
        ++chunk.lines;
        at += length + (lf ? 1 : 0);
        if (!is_row) {
            chunk.faulty_row = true;
            break;
        }
        record_row<fold>(chunk, row);
    }
    if (chunk.from_file && at > begin) chunk.lines_end = read_from + at;
}

template void record_rows<false>(Chunk&, int, std::uint64_t, std::size_t, std::size_t, bool);
template void record_rows<true>(Chunk&, int, std::uint64_t, std::size_t, std::size_t, bool);

bool take_rows(const Chunk& chunk, RowTally& tally) {
    if (chunk.rows_sum_wrapped || chunk.rows_sum > UINT64_MAX - tally.total) return find_overflow(chunk, tally);
    tally.total += chunk.rows_sum;
    tally.rows += chunk.lines;
    if (chunk.faulty_row) tally.fault = RowFault::not_a_row;
    return !chunk.faulty_row;
}
