#include "count/report/partition_rows.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

namespace {

// ---- The partition's table ---------------------------------------------------------------

struct Group {
    const char* text;  // the first spelling, in the table's own blocks
    std::size_t length;
    std::uint64_t count;
    std::uint64_t hash;
};

constexpr std::size_t text_block_bytes = std::size_t{1} << 20;

// Open addressing over the groups, at most half full; a slot holds a group's index + 1.
struct PartitionTable {
    bool fold = false;
    std::vector<Group> groups;
    std::vector<std::uint32_t> slots;
    std::vector<std::unique_ptr<char[]>> blocks;
    char* free_at = nullptr;
    std::size_t free_left = 0;
    std::uint64_t text_bytes = 0;
    std::string folded;  // scratch for hashing a folded key
};

// Each group's key in the sort that follows (see SortKey).
constexpr std::size_t sort_key_bytes = 24;

std::uint64_t table_bytes(const PartitionTable& table) {
    return table.text_bytes + table.groups.capacity() * sizeof(Group) + table.slots.size() * sizeof(std::uint32_t) +
           table.groups.size() * sort_key_bytes;
}

unsigned char folded_byte(unsigned char b) {
    return static_cast<unsigned char>(b - 'A') < 26 ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

// Independent of the count's own hash, so that splitting on its bits spreads a partition's keys.
std::uint64_t key_hash(PartitionTable& table, std::string_view text) {
    if (!table.fold) return std::hash<std::string_view>{}(text);
    table.folded.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        table.folded[i] = static_cast<char>(folded_byte(static_cast<unsigned char>(text[i])));
    return std::hash<std::string_view>{}(table.folded);
}

bool same_key(const PartitionTable& table, const Group& group, std::string_view text) {
    if (group.length != text.size()) return false;
    if (text.empty()) return true;  // the empty text may have no bytes anywhere
    if (!table.fold) return std::memcmp(group.text, text.data(), text.size()) == 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (folded_byte(static_cast<unsigned char>(group.text[i])) != folded_byte(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// Blocks grow from small to text_block_bytes, so that a small table takes little memory.
const char* keep_text(PartitionTable& table, std::string_view text) {
    if (text.size() > table.free_left) {
        std::size_t grown = std::min(text_block_bytes, std::size_t{4096} << table.blocks.size());
        std::size_t size = std::max(grown, text.size());
        table.blocks.push_back(std::make_unique<char[]>(size));
        table.free_at = table.blocks.back().get();
        table.free_left = size;
        table.text_bytes += size;
    }
    char* kept = table.free_at;
    if (!text.empty()) std::memcpy(kept, text.data(), text.size());
    table.free_at += text.size();
    table.free_left -= text.size();
    return kept;
}

std::size_t slot_of(const PartitionTable& table, std::uint64_t hash) {
    return static_cast<std::size_t>(hash * 0x9E3779B97F4A7C15ull >> 20) & (table.slots.size() - 1);
}

void grow_slots(PartitionTable& table) {
    table.slots.assign(std::max<std::size_t>(1024, table.slots.size() * 2), 0);
    for (std::size_t i = 0; i < table.groups.size(); ++i) {
        std::size_t at = slot_of(table, table.groups[i].hash);
        while (table.slots[at]) at = (at + 1) & (table.slots.size() - 1);
        table.slots[at] = static_cast<std::uint32_t>(i + 1);
    }
}

void add_record(PartitionTable& table, const SpillRecord& record) {
    if (2 * (table.groups.size() + 1) > table.slots.size()) grow_slots(table);
    std::uint64_t hash = key_hash(table, record.text);
    std::size_t at = slot_of(table, hash);
    for (; table.slots[at]; at = (at + 1) & (table.slots.size() - 1)) {
        Group& group = table.groups[table.slots[at] - 1];
        if (group.hash == hash && same_key(table, group, record.text)) {
            group.count += record.count;
            return;
        }
    }
    table.groups.push_back(Group{keep_text(table, record.text), record.text.size(), record.count, hash});
    table.slots[at] = static_cast<std::uint32_t>(table.groups.size());
}

// ---- Sorted rows out ---------------------------------------------------------------------

// A group in the sort: most comparisons end at the count or the text's first eight bytes
// (texts hold no NUL, so padding a short one with zeros keeps byte order), without a visit to
// the group itself.
struct SortKey {
    std::uint64_t count;   // 0 in alpha order
    std::uint64_t prefix;  // the first eight bytes, big-endian
    std::uint32_t group;
};
static_assert(sizeof(SortKey) == sort_key_bytes);


// The groups whose count passes, in report order, at most `wanted` of them.
bool write_sorted(const PartitionTable& table, const PartitionWork& work, SpillWriter& out,
                  std::vector<SortedRun>& sorted, PartitionOutcome& outcome) {
    std::vector<SortKey> order;
    order.reserve(table.groups.size());
    const bool by_count = work.order == SortOrder::count;
    for (std::uint32_t i = 0; i < table.groups.size(); ++i) {
        const Group& group = table.groups[i];
        if (group.count < work.least) continue;
        order.push_back(SortKey{by_count ? group.count : 0, text_prefix(std::string_view(group.text, group.length)), i});
    }
    outcome.distinct += table.groups.size();
    outcome.passing += order.size();
    auto before = [&](const SortKey& a, const SortKey& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const Group& x = table.groups[a.group];
        const Group& y = table.groups[b.group];
        return std::string_view(x.text, x.length) < std::string_view(y.text, y.length);
    };
    std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(work.wanted, order.size()));
    if (kept < order.size()) {
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(), before);
        order.resize(kept);
    } else {
        std::sort(order.begin(), order.end(), before);
    }
    if (order.empty()) return true;
    RunWriter run;
    begin_run(run, out, false);
    std::vector<RunMark> marks;
    marks.reserve(order.size() / mark_every + 1);
    for (const SortKey& key : order) {
        const Group& group = table.groups[key.group];
        if (run.run.records % mark_every == 0)
            marks.push_back(RunMark{run.run.records, spill_position(out) - run.run.offset, group.count, key.prefix});
        if (!write_record(run, SpillRecord{std::string_view(group.text, group.length), group.count, 0})) return false;
    }
    sorted.push_back(SortedRun{end_run(run), std::move(marks)});
    return true;
}

// ---- Splitting ---------------------------------------------------------------------------

constexpr unsigned most_split_bits = 4;  // at most 16 ways at once
constexpr std::size_t split_buffer_bytes = std::size_t{256} << 10;

struct Split {
    unsigned shift = 0;  // the hash bits used by the splits above
    unsigned bits = 1;   // this split's: 2^bits ways
    std::vector<std::unique_ptr<SpillFile>> files;
    std::vector<SpillWriter> writers;
    std::vector<RunWriter> runs;

    std::size_t ways() const { return std::size_t{1} << bits; }
};

std::size_t way_of(const Split& split, std::uint64_t hash) {
    return static_cast<std::size_t>(hash >> split.shift) & (split.ways() - 1);
}

// As few ways as the whole partition needs, judged by the share of its runs read so far: each
// way makes a sorted run of its own, and every run costs the final merge.
unsigned split_bits_for(std::uint64_t table, std::uint64_t read, std::uint64_t total, std::uint64_t memory) {
    double expected = static_cast<double>(table) * static_cast<double>(total) / static_cast<double>(std::max<std::uint64_t>(read, 1));
    unsigned bits = 1;
    while (bits < most_split_bits && static_cast<double>(memory) * static_cast<double>(std::size_t{1} << bits) < 1.5 * expected)
        ++bits;
    return bits;
}

bool open_split(Split& split, unsigned shift, unsigned bits, const std::string& directory, SpillFault& fault) {
    split.shift = shift;
    split.bits = std::min(bits, 64 - shift);
    split.files.resize(split.ways());
    split.writers.resize(split.ways());
    split.runs.resize(split.ways());
    for (std::size_t way = 0; way < split.ways(); ++way) {
        split.files[way] = std::make_unique<SpillFile>();
        if (int error = open_spill_file(*split.files[way], directory)) {
            fault = SpillFault{error, false, directory};
            return false;
        }
        start_writing(split.writers[way], *split.files[way], split_buffer_bytes);
        begin_run(split.runs[way], split.writers[way], false);
    }
    return true;
}

bool route(Split& split, const SpillRecord& record, std::uint64_t hash, SpillFault& fault) {
    std::size_t way = way_of(split, hash);
    if (write_record(split.runs[way], record)) return true;
    fault = SpillFault{split.writers[way].error, false, split.files[way]->directory};
    return false;
}

// Everything the table holds goes to the split's ways, and the table is emptied.
bool split_table(Split& split, PartitionTable& table, SpillFault& fault) {
    for (const Group& group : table.groups) {
        SpillRecord record{std::string_view(group.text, group.length), group.count, 0};
        if (!route(split, record, group.hash, fault)) return false;
    }
    bool fold = table.fold;
    table = PartitionTable{};
    table.fold = fold;
    return true;
}

bool close_split(Split& split, std::vector<SpillRun>& ways, SpillFault& fault) {
    for (std::size_t way = 0; way < split.ways(); ++way) {
        ways.push_back(end_run(split.runs[way]));
        if (!spill_flush(split.writers[way])) {
            fault = SpillFault{split.writers[way].error, false, split.files[way]->directory};
            return false;
        }
    }
    return true;
}

bool report_level(const std::vector<PlacedRun>& runs, unsigned shift, const PartitionWork& work, SpillWriter& out,
                  std::vector<SortedRun>& sorted, PartitionOutcome& outcome, std::atomic<std::uint64_t>& read_back);

// The split's ways, each a partition of its own on the next bits.
bool report_ways(Split& split, const PartitionWork& work, SpillWriter& out, std::vector<SortedRun>& sorted,
                 PartitionOutcome& outcome, std::atomic<std::uint64_t>& read_back) {
    std::vector<SpillRun> ways;
    if (!close_split(split, ways, outcome.fault)) return false;
    ++outcome.splits;
    for (std::size_t way = 0; way < split.ways(); ++way) {
        if (ways[way].records == 0) continue;
        std::vector<PlacedRun> one{PlacedRun{split.files[way].get(), ways[way]}};
        if (!report_level(one, split.shift + split.bits, work, out, sorted, outcome, read_back)) return false;
        close_spill_file(*split.files[way]);
    }
    return true;
}

std::uint64_t bytes_of(const std::vector<PlacedRun>& runs) {
    std::uint64_t bytes = 0;
    for (const PlacedRun& placed : runs) bytes += placed.run.bytes;
    return bytes;
}

bool report_level(const std::vector<PlacedRun>& runs, unsigned shift, const PartitionWork& work, SpillWriter& out,
                  std::vector<SortedRun>& sorted, PartitionOutcome& outcome, std::atomic<std::uint64_t>& read_back) {
    PartitionTable table;
    table.fold = work.fold;
    Split split;
    bool splitting = false;
    const std::uint64_t total = bytes_of(runs);
    std::uint64_t read_before = 0;  // bytes of the runs done
    for (const PlacedRun& placed : runs) {
        RunReader reader;
        start_run(reader, *placed.file, placed.run);
        SpillRecord record;
        RunStep step;
        while ((step = read_record(reader, record)) == RunStep::record) {
            if (splitting) {
                if (!route(split, record, key_hash(table, record.text), outcome.fault)) return false;
                continue;
            }
            add_record(table, record);
            // A table of one key cannot be split: a line larger than the memory stays whole.
            if (table_bytes(table) > work.memory && table.groups.size() > 1 && shift < 64) {
                std::uint64_t read = read_before + placed.run.bytes - spill_left(reader.in);
                unsigned bits = split_bits_for(table_bytes(table), read, total, work.memory);
                if (!open_split(split, shift, bits, work.directory, outcome.fault)) return false;
                if (!split_table(split, table, outcome.fault)) return false;
                splitting = true;
            }
        }
        read_before += placed.run.bytes;
        if (shift == 0) read_back.fetch_add(placed.run.bytes, std::memory_order_relaxed);
        if (step == RunStep::fault) {
            outcome.fault = SpillFault{reader.in.error, true, placed.file->directory};
            return false;
        }
    }
    if (splitting) return report_ways(split, work, out, sorted, outcome, read_back);
    if (write_sorted(table, work, out, sorted, outcome)) return true;
    outcome.fault = SpillFault{out.error, false, out.file->directory};
    return false;
}

}  // namespace

bool report_partition(const std::vector<PlacedRun>& runs, const PartitionWork& work, SpillWriter& out,
                      std::vector<SortedRun>& sorted, PartitionOutcome& outcome, std::atomic<std::uint64_t>& read_back) {
    return report_level(runs, 0, work, out, sorted, outcome, read_back);
}
