// Writing the table out when it passes the memory budget, and handing what was written to the
// report. The whole table goes at once, partition by partition: a partition is 256 consecutive
// buckets, so a key always falls in the same one, and each spill adds one run to every partition
// that held entries. Runs are written in input order, so the earliest run that holds a key has
// its first spelling.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "count/engine/count_table.h"
#include "count/engine/table_internals.h"

SpillTuning spill_tuning;

namespace {

// Enough that a partition of a table several times the budget can be read back and sorted in
// one thread's share of the budget without being split again.
constexpr std::size_t spill_partitions = 256;
constexpr std::size_t buckets_per_partition = bucket_count / spill_partitions;

// What the reading takes beside the table, per thread: its chunks (two sets), their records and
// buffers. The table may have the rest of the budget, and at least half of it.
constexpr std::uint64_t reading_room_per_thread = std::uint64_t{6} << 20;

struct SpillState {
    std::atomic<std::int64_t> memory{0};  // bytes of the table's blocks and buckets
    bool budget_read = false;  // at the reset, or at the first look when a count came before any
    std::uint64_t budget = 0;
    std::uint64_t allowance = 0;  // of it, for the table
    bool fold = false;
    bool written_out = false;
    std::uint64_t spills = 0;  // for the budget; the report's last one is not counted
    std::uint64_t bytes = 0;  // written in all
    std::vector<std::unique_ptr<SpillFile>> files;
    std::vector<std::vector<PlacedRun>> partitions;
    SpillFault fault;
    std::chrono::steady_clock::time_point began;
};

SpillState spill;

void read_budget() {
    spill.budget = spill_tuning.budget ? spill_tuning.budget : engine_memory_budget();
    std::uint64_t reading = reading_room_per_thread * engine_thread_count();
    spill.allowance = spill.budget - std::min(spill.budget / 2, reading);
    spill.budget_read = true;
}

void forget_written() {
    spill.files.clear();
    spill.partitions.assign(spill_partitions, {});
}

// Each spilling thread appends to a file of its own, kept for the rest of the count.
bool open_spill_files(std::size_t threads) {
    std::string directory = spill_directory();
    while (spill.files.size() < threads) {
        auto file = std::make_unique<SpillFile>();
        if (int error = open_spill_file(*file, directory)) {
            spill.fault = SpillFault{error, false, directory};
            forget_written();
            return false;
        }
        spill.files.push_back(std::move(file));
    }
    return true;
}

// Writes one run of every entry in the partition's buckets; false on a write fault.
bool write_partition(std::size_t partition, SpillWriter& out) {
    RunWriter run;
    begin_run(run, out, false);
    for (std::size_t b = partition * buckets_per_partition; b < (partition + 1) * buckets_per_partition; ++b) {
        const Bucket& bucket = count_table.buckets[b];
        for (std::uint32_t i = 0; i < bucket.size; ++i) {
            if (i + 4 < bucket.size) __builtin_prefetch(bucket.entries[i + 4]);
            const CountEntry& entry = *bucket.entries[i];
            if (!write_record(run, SpillRecord{std::string_view(entry_text(entry), entry_length(entry)), entry.count, 0}))
                return false;
        }
    }
    SpillRun written = end_run(run);
    if (written.records > 0) spill.partitions[partition].push_back(PlacedRun{out.file, written});
    return true;
}

// Thread `part` of `threads` writes every partition p with p % threads == part.
void write_partitions(std::size_t part, std::size_t threads, std::size_t buffer_bytes, SpillFault& fault) {
    SpillWriter out;
    start_writing(out, *spill.files[part], buffer_bytes);
    bool wrote = true;
    for (std::size_t p = part; p < spill_partitions && wrote; p += threads) wrote = write_partition(p, out);
    if (!wrote || !spill_flush(out)) fault = SpillFault{out.error, false, out.file->directory};
}

void free_entries(std::vector<EntryArena>* helper_arenas) {
    for (Bucket& bucket : count_table.buckets) {
        std::free(bucket.entries);
        bucket = Bucket{};
    }
    if (count_table.arena.use_count() == 1) *count_table.arena = EntryArena{};
    else count_table.arena.reset();
    if (helper_arenas) {
        for (EntryArena& arena : *helper_arenas) arena = EntryArena{};
    }
    spill.memory = 0;
}

}  // namespace

void note_table_memory(std::int64_t bytes) {
    spill.memory.fetch_add(bytes, std::memory_order_relaxed);
}


namespace {

void write_table_out(bool fold, std::vector<EntryArena>* helper_arenas) {
    if (!spill.budget_read) read_budget();
    if (spill.partitions.size() != spill_partitions) spill.partitions.assign(spill_partitions, {});
    spill.fold = fold;
    spill.written_out = true;
    std::size_t threads = std::clamp<std::size_t>(engine_thread_count(), 1, spill_partitions);
    if (!open_spill_files(threads)) return;
    std::uint64_t before = 0;
    for (std::size_t t = 0; t < threads; ++t) before += spill.files[t]->size;
    std::size_t buffer_bytes = std::clamp<std::size_t>(static_cast<std::size_t>(spill.budget / 16 / threads),
                                                       std::size_t{64} << 10, spill_buffer_bytes);
    std::vector<SpillFault> faults(threads);
    run_in_parallel(threads, [&](std::size_t part) {
        try {
            write_partitions(part, threads, buffer_bytes, faults[part]);
        } catch (const std::bad_alloc&) {
            exit_out_of_memory();
        }
    });
    for (std::size_t t = 0; t < threads; ++t) spill.bytes += spill.files[t]->size;
    spill.bytes -= before;
    for (const SpillFault& fault : faults) {
        if (fault.error && !spill.fault.error) spill.fault = fault;
    }
    free_entries(helper_arenas);
    if (spill.fault.error) forget_written();  // nothing will read it: its room goes back now
}

}  // namespace

void spill_table(bool fold, std::vector<EntryArena>* helper_arenas) {
    if (spill.fault.error) return;
    try {
        write_table_out(fold, helper_arenas);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}

void spill_if_over_budget(bool fold, std::vector<EntryArena>* helper_arenas) {
    if (!spill.budget_read) read_budget();
    if (spill.memory.load(std::memory_order_relaxed) <= static_cast<std::int64_t>(spill.allowance)) return;
    if (spill.spills >= spill_tuning.most_spills) return;
    ++spill.spills;
    spill_table(fold, helper_arenas);
}

void reset_spilling() {
    spill.files.clear();
    spill.partitions.assign(spill_partitions, {});
    spill.memory = 0;
    read_budget();
    spill.fold = false;
    spill.written_out = false;
    spill.spills = 0;
    spill.bytes = 0;
    spill.fault = SpillFault{};
    spill.began = std::chrono::steady_clock::now();
}

std::uint64_t table_written_bytes() {
    return spill.bytes;
}

bool table_written_out() {
    return spill.written_out;
}

std::uint64_t table_spills() {
    return spill.spills;
}

const SpillFault& table_spill_fault() {
    return spill.fault;
}

bool take_written_table(WrittenTable& written) {
    if (spill.memory.load() > 0) spill_table(spill.fold, nullptr);
    if (spill.fault.error) return false;
    written.files = std::move(spill.files);
    written.partitions = std::move(spill.partitions);
    written.fold = spill.fold;
    written.bytes = spill.bytes;
    written.budget = spill.budget;
    written.began = spill.began;
    spill.files.clear();
    spill.partitions.assign(spill_partitions, {});
    return true;
}
