// Report order: the sort of the entries and the selection of the rows.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <new>

#include "count/report/report.h"
#include "count/report/report_tuning.h"

namespace {

// ---- Sort records ------------------------------------------------------------------------
//
// A sort record is 16 bytes: a 64-bit rank that settles most comparisons without touching the
// entry (a cache miss in a large table), and the entry. In count order the rank's top bits hold
// how far the count lies below the table's largest count, in as few bits as the spread of the
// counts needs (none when all counts are equal), and the rest hold the text's first bytes; in
// alpha order the rank is the text's first eight bytes. Text bytes are big-endian and
// zero-padded, so comparing ranks as numbers compares the texts' beginnings by unsigned bytes.
struct SortRecord {
    std::uint64_t rank;
    const CountEntry* entry;
};

struct RankLayout {
    std::uint64_t largest_count = 0;
    unsigned count_bits = 0;      // bits of the rank that hold the count, 0 to 64
    std::size_t shared_bytes = 0; // bytes every text begins with: the rank's text starts after them
    std::size_t known_equal_bytes() const { return shared_bytes + (64 - count_bits) / 8; }
};

// The eight text bytes after the shared beginning.
std::uint64_t text_prefix(const CountEntry& entry, std::size_t shared_bytes) {
    const auto* text = reinterpret_cast<const unsigned char*>(entry_text(entry)) + shared_bytes;
    std::size_t length = entry_length(entry) - shared_bytes;
    std::uint64_t prefix = 0;
    if (length >= 8) {
        std::memcpy(&prefix, text, 8);
        return std::endian::native == std::endian::little ? __builtin_bswap64(prefix) : prefix;
    }
    for (std::size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < length ? text[i] : 0u);
    return prefix;
}

std::uint64_t rank_of(const CountEntry& entry, const RankLayout& layout) {
    if (layout.count_bits == 0) return text_prefix(entry, layout.shared_bytes);
    std::uint64_t below_largest = layout.largest_count - entry.count;
    if (layout.count_bits >= 64) return below_largest;
    return (below_largest << (64 - layout.count_bits)) | (text_prefix(entry, layout.shared_bytes) >> layout.count_bits);
}

// Texts ascending by unsigned byte order, as strcmp orders them (texts hold no NUL), when
// their first `known_equal` bytes are already known to be equal.
bool text_before(const CountEntry& a, const CountEntry& b, std::size_t known_equal) {
    std::size_t a_length = entry_length(a), b_length = entry_length(b);
    std::size_t common = std::min(a_length, b_length);
    std::size_t skip = std::min(known_equal, common);
    int order = std::memcmp(entry_text(a) + skip, entry_text(b) + skip, common - skip);
    return order != 0 ? order < 0 : a_length < b_length;
}

// Equal ranks mean equal counts (in count order) and equal first text bytes.
struct RecordBefore {
    std::size_t known_equal;
    bool operator()(const SortRecord& a, const SortRecord& b) const {
        if (a.rank != b.rank) return a.rank < b.rank;
        return text_before(*a.entry, *b.entry, known_equal);
    }
};

// ---- Sorting a piece ---------------------------------------------------------------------
//
// Ranks are sorted a byte at a time from the top, in place (American flag sort): each pass
// splits a range into 256 by one byte of the rank and goes on within each part. Small parts,
// and parts whose ranks are all equal, are finished by comparison sort with the whole order.

constexpr std::size_t radix_cutoff = 64;

unsigned rank_byte(const SortRecord& record, unsigned depth) {
    return static_cast<unsigned>(record.rank >> (56 - 8 * depth)) & 0xFFu;
}

void sort_piece(SortRecord* begin, SortRecord* end, unsigned depth, const RecordBefore& before) {
    std::size_t size = static_cast<std::size_t>(end - begin);
    if (size < radix_cutoff || depth == 8) {
        std::sort(begin, end, before);
        return;
    }
    std::size_t counts[256] = {};
    for (SortRecord* at = begin; at != end; ++at) ++counts[rank_byte(*at, depth)];
    std::size_t starts[257];
    starts[0] = 0;
    for (unsigned b = 0; b < 256; ++b) starts[b + 1] = starts[b] + counts[b];
    std::size_t next[256];
    std::copy(starts, starts + 256, next);
    for (unsigned b = 0; b < 256; ++b) {
        while (next[b] < starts[b + 1]) {  // the record at next[b] goes where its byte belongs
            SortRecord record = begin[next[b]];
            unsigned home = rank_byte(record, depth);
            while (home != b) {
                std::swap(record, begin[next[home]++]);
                home = rank_byte(record, depth);
            }
            begin[next[b]++] = record;
        }
    }
    for (unsigned b = 0; b < 256; ++b)
        if (counts[b] > 1) sort_piece(begin + starts[b], begin + starts[b + 1], depth + 1, before);
}

// ---- Collecting --------------------------------------------------------------------------

struct Span {
    std::size_t begin, end;
};

Span part_of(std::size_t size, std::size_t parts, std::size_t i) {
    return {size * i / parts, size * (i + 1) / parts};
}

// Bytes at the start of `a` and `b`, up to `limit`, that are equal.
std::size_t shared_length(const CountEntry& a, const CountEntry& b, std::size_t limit) {
    const char* a_text = entry_text(a);
    const char* b_text = entry_text(b);
    limit = std::min(limit, entry_length(b));
    std::size_t n = 0;
    while (n < limit && a_text[n] == b_text[n]) ++n;
    return n;
}

// The records in the arena's order (a sequential walk), and the layout of their ranks: the
// spread of the counts, and the beginning all texts share (a log's lines often do), which
// the ranks leave out so that their bytes tell the texts apart.
RankLayout collect_records(SortOrder order, std::vector<SortRecord>& records) {
    records.reserve(std::max<std::uint64_t>(table_distinct(), 1));
    std::uint64_t smallest = UINT64_MAX, largest = 0;
    std::size_t shared = SIZE_MAX;
    EntryWalk walk;
    const CountEntry* batch[256];
    while (std::size_t walked = walk_entries(walk, batch, std::size(batch))) {
        for (std::size_t i = 0; i < walked; ++i) {
            const CountEntry& entry = *batch[i];
            records.push_back(SortRecord{0, &entry});
            smallest = std::min(smallest, entry.count);
            largest = std::max(largest, entry.count);
            if (shared > 0) shared = shared_length(*records.front().entry, entry, shared);
        }
    }
    RankLayout layout;
    layout.shared_bytes = records.empty() ? 0 : shared;
    if (order == SortOrder::count && largest > smallest) {
        layout.largest_count = largest;
        layout.count_bits = static_cast<unsigned>(std::bit_width(largest - smallest));
    }
    return layout;
}

void fill_ranks(std::vector<SortRecord>& records, const RankLayout& layout, std::size_t parts) {
    run_in_parallel(parts, [&](std::size_t i) {
        Span span = part_of(records.size(), parts, i);
        for (std::size_t r = span.begin; r < span.end; ++r) records[r].rank = rank_of(*records[r].entry, layout);
    });
}

// ---- Merging sorted pieces ---------------------------------------------------------------

struct Run {
    const SortRecord* at;
    const SortRecord* end;
};

// Restores the heap below `i` after its head changed: the run with the smallest head on top.
void sift_down(std::vector<Run>& heap, std::size_t i, const RecordBefore& before) {
    const std::size_t size = heap.size();
    for (;;) {
        std::size_t child = 2 * i + 1;
        if (child >= size) return;
        if (child + 1 < size && before(*heap[child + 1].at, *heap[child].at)) ++child;
        if (!before(*heap[child].at, *heap[i].at)) return;
        std::swap(heap[i], heap[child]);
        i = child;
    }
}

// Merges the runs (none empty) into `out` through a heap of the runs' heads.
void merge_runs(std::vector<Run> heap, const CountEntry** out, const RecordBefore& before) {
    for (std::size_t i = heap.size() / 2; i-- > 0;) sift_down(heap, i, before);
    while (heap.size() > 1) {
        Run& top = heap.front();
        *out++ = top.at->entry;
        if (++top.at == top.end) {
            top = heap.back();
            heap.pop_back();
        }
        sift_down(heap, 0, before);
    }
    if (heap.empty()) return;
    for (const SortRecord* at = heap.front().at; at != heap.front().end; ++at) *out++ = at->entry;
}

// Splitters cut the merged order into parts of about equal size: records sampled evenly from
// every sorted piece, sorted, and taken at even steps.
std::vector<SortRecord> choose_splitters(const std::vector<SortRecord>& records, const std::vector<Span>& pieces,
                                         const RecordBefore& before) {
    const std::size_t parts = pieces.size();
    const std::size_t per_piece = 4 * parts;
    std::vector<SortRecord> samples;
    samples.reserve(parts * per_piece);
    for (const Span& piece : pieces)
        for (std::size_t s = 0; s < per_piece && piece.end > piece.begin; ++s)
            samples.push_back(records[piece.begin + (piece.end - piece.begin) * s / per_piece]);
    std::sort(samples.begin(), samples.end(), before);
    std::vector<SortRecord> splitters;
    for (std::size_t k = 1; k < parts && !samples.empty(); ++k) splitters.push_back(samples[samples.size() * k / parts]);
    return splitters;
}

// Merges the sorted pieces into `entries` on several threads: part k of the output takes, from
// every piece, the records from splitter k-1 up to splitter k.
void merge_pieces(const std::vector<SortRecord>& records, const std::vector<Span>& pieces,
                  const RecordBefore& before, std::vector<const CountEntry*>& entries) {
    std::vector<SortRecord> splitters = choose_splitters(records, pieces, before);
    const std::size_t parts = splitters.size() + 1;
    // cuts[k][j]: where part k begins in piece j
    std::vector<std::vector<std::size_t>> cuts(parts + 1, std::vector<std::size_t>(pieces.size()));
    for (std::size_t j = 0; j < pieces.size(); ++j) {
        cuts[0][j] = pieces[j].begin;
        cuts[parts][j] = pieces[j].end;
        for (std::size_t k = 1; k < parts; ++k)
            cuts[k][j] = static_cast<std::size_t>(
                std::lower_bound(records.begin() + static_cast<std::ptrdiff_t>(cuts[k - 1][j]),
                                 records.begin() + static_cast<std::ptrdiff_t>(pieces[j].end), splitters[k - 1], before) -
                records.begin());
    }
    std::vector<std::size_t> out_at(parts + 1, 0);
    std::vector<std::vector<Run>> runs(parts);
    for (std::size_t k = 0; k < parts; ++k) {
        out_at[k + 1] = out_at[k];
        for (std::size_t j = 0; j < pieces.size(); ++j) {
            if (cuts[k + 1][j] == cuts[k][j]) continue;
            runs[k].push_back(Run{records.data() + cuts[k][j], records.data() + cuts[k + 1][j]});
            out_at[k + 1] += cuts[k + 1][j] - cuts[k][j];
        }
    }
    run_in_parallel(parts, [&](std::size_t k) { merge_runs(std::move(runs[k]), entries.data() + out_at[k], before); });
}

// ---- Sorting -----------------------------------------------------------------------------

std::size_t parallel_threshold = parallel_sort_default_threshold;

std::size_t sort_parts(std::size_t size) {
    if (size < parallel_threshold) return 1;
    return std::max<std::size_t>(1, std::min(engine_thread_count(), size));
}

void sort_records(std::vector<SortRecord>& records, const RecordBefore& before, std::size_t parts,
                  std::vector<const CountEntry*>& entries) {
    std::vector<Span> pieces;
    for (std::size_t i = 0; i < parts; ++i) pieces.push_back(part_of(records.size(), parts, i));
    // With several pieces, one more thread makes room for the merged order meanwhile: filling
    // that much fresh memory is mostly page faults, as slow as a piece's sort.
    bool room_made = true;
    run_in_parallel(parts > 1 ? parts + 1 : 1, [&](std::size_t i) {
        if (i == parts) {
            try {
                entries.resize(records.size());
            } catch (const std::bad_alloc&) {
                room_made = false;
            }
            return;
        }
        sort_piece(records.data() + pieces[i].begin, records.data() + pieces[i].end, 0, before);
    });
    if (!room_made) throw std::bad_alloc();
    if (parts > 1) {
        merge_pieces(records, pieces, before, entries);
        return;
    }
    entries.reserve(records.size());
    for (const SortRecord& record : records) entries.push_back(record.entry);
}

}  // namespace

void set_parallel_sort_threshold(std::size_t entries) { parallel_threshold = std::max<std::size_t>(entries, 1); }

bool sorted_entries(SortOrder order, std::vector<const CountEntry*>& entries) {
    entries.clear();
    try {
        std::vector<SortRecord> records;
        RankLayout layout = collect_records(order, records);
        std::size_t parts = sort_parts(records.size());
        fill_ranks(records, layout, parts);
        sort_records(records, RecordBefore{layout.known_equal_bytes()}, parts, entries);
    } catch (const std::bad_alloc&) {
        entries = {};
        return false;
    }
    return true;
}

std::vector<const CountEntry*> select_rows(std::vector<const CountEntry*> sorted, std::int32_t min_count,
                                           std::int32_t limit) {
    auto least = static_cast<std::uint32_t>(min_count);
    std::size_t wanted = limit >= 0 ? static_cast<std::size_t>(limit) : sorted.size();
    if (least <= 1) {  // every entry counts at least once: no need to read millions of entries
        sorted.resize(std::min(wanted, sorted.size()));
        return sorted;
    }
    std::size_t taken = 0;
    for (std::size_t i = 0; i < sorted.size() && taken < wanted; ++i) {
        if (i + 16 < sorted.size()) __builtin_prefetch(sorted[i + 16]);
        if (sorted[i]->count >= least) sorted[taken++] = sorted[i];
    }
    sorted.resize(taken);
    return sorted;
}
