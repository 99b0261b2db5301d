// The report of a count that was written out: every partition read back and made into sorted
// rows on its own (count/report/partition_rows.h), several at once on the engine's threads, and
// the rows left in temporary files for the result, merged in report order when printed.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>

#include "count/report/partition_rows.h"
#include "count/report/report.h"
#include "count/report/spilled_rows.h"

namespace {

// Each thread's table of a partition may take its share of the budget, never less than this:
// below it, splitting would cost more than the memory it saves.
constexpr std::uint64_t least_share = std::uint64_t{4} << 20;
// The partitions' tables together may take this share of the budget: the count's own table is
// gone by then, and the rest is for reading, writing and the rows' marks.
constexpr std::uint64_t share_numerator = 3, share_denominator = 4;

std::uint64_t tables_share(std::uint64_t budget) {
    return budget / share_denominator * share_numerator;
}

struct ReadBack {
    explicit ReadBack(const WrittenTable& table) : written(table) {}
    const WrittenTable& written;
    PartitionWork work;
    std::atomic<std::size_t> next{0};         // the next partition nobody took
    std::atomic<std::uint64_t> read_back{0};  // bytes of runs read
    std::atomic<bool> failed{false};
    std::mutex mutex;
    SpillFault fault;
    std::uint64_t distinct = 0;
    std::uint64_t passing = 0;
    std::vector<std::unique_ptr<SpillFile>> files;
    std::vector<PlacedRun> sorted;
    std::vector<std::vector<RunMark>> marks;  // of each sorted run
};

void fail(ReadBack& back, const SpillFault& fault) {
    std::lock_guard lock(back.mutex);
    if (!back.failed.exchange(true)) back.fault = fault;
}

// The figures go on from the count's: its clock, its lines, what it wrote out.
void show_progress(const ProgressHook& progress, const ReadBack& back, CountProgress& figures,
                   std::chrono::steady_clock::time_point& next) {
    auto now = std::chrono::steady_clock::now();
    if (now < next) return;
    next = now + progress_interval;
    figures.read_back = back.read_back.load(std::memory_order_relaxed);
    figures.seconds = std::chrono::duration<double>(now - back.written.began).count();
    progress(figures);
}

// One thread's part: partitions taken one at a time, their rows into a file of its own.
void read_back_partitions(ReadBack& back, const ProgressHook* progress, CountProgress figures) {
    auto file = std::make_unique<SpillFile>();
    if (int error = open_spill_file(*file, back.work.directory)) return fail(back, SpillFault{error, false, back.work.directory});
    SpillWriter out;
    start_writing(out, *file);
    std::vector<SortedRun> sorted;
    PartitionOutcome outcome;
    auto next_show = std::chrono::steady_clock::now();
    for (std::size_t p; !back.failed && (p = back.next.fetch_add(1)) < back.written.partitions.size();) {
        if (!report_partition(back.written.partitions[p], back.work, out, sorted, outcome, back.read_back))
            return fail(back, outcome.fault);
        if (progress) show_progress(*progress, back, figures, next_show);
    }
    if (!spill_flush(out)) return fail(back, SpillFault{out.error, false, file->directory});
    std::lock_guard lock(back.mutex);
    back.distinct += outcome.distinct;
    back.passing += outcome.passing;
    for (SortedRun& run : sorted) {
        back.sorted.push_back(PlacedRun{file.get(), run.run});
        back.marks.push_back(std::move(run.marks));
    }
    back.files.push_back(std::move(file));
}

std::size_t read_back_threads(const WrittenTable& written, std::uint64_t budget) {
    std::uint64_t by_memory = std::max<std::uint64_t>(1, tables_share(budget) / least_share);
    return std::clamp<std::size_t>(std::min<std::uint64_t>(engine_thread_count(), by_memory), 1,
                                   std::max<std::size_t>(written.partitions.size(), 1));
}

bool fail_result(RunResult& result, const SpillFault& fault) {
    result.out = {};
    result.err.push_back(spill_fault_message(fault));
    result.status = 1;
    return false;
}

}  // namespace

namespace {

bool report_written(const ReportSettings& settings, const ProgressHook& progress, RunResult& result) {
    const std::uint64_t total = table_total();
    WrittenTable written;
    if (!take_written_table(written)) return fail_result(result, table_spill_fault());
    ReadBack back(written);
    back.work.order = settings.order;
    back.work.fold = written.fold;
    back.work.least = static_cast<std::uint32_t>(settings.min_count);
    back.work.wanted = settings.limit >= 0 ? static_cast<std::uint64_t>(settings.limit) : UINT64_MAX;
    back.work.directory = written.files.empty() ? spill_directory() : written.files.front()->directory;
    std::size_t threads = read_back_threads(written, written.budget);
    back.work.memory = std::max(least_share, tables_share(written.budget) / threads);

    CountProgress figures;
    figures.lines = total;
    figures.written_out = written.bytes;
    figures.reading_back = true;
    run_in_parallel(threads, [&](std::size_t part) {
        try {
            read_back_partitions(back, part == 0 && progress ? &progress : nullptr, figures);
        } catch (const std::bad_alloc&) {
            exit_out_of_memory();
        }
    });
    // The partitions' tables were freed into the threads' own malloc arenas, where printing on
    // other threads would not find the room: it goes back to the system.
    malloc_trim(0);
    if (back.failed) return fail_result(result, back.fault);

    auto rows = std::make_shared<SpilledRows>();
    rows->files = std::move(back.files);
    rows->runs = std::move(back.sorted);
    rows->marks = std::move(back.marks);
    rows->threads = threads;
    rows->order = settings.order;
    rows->rows = std::min(back.passing, back.work.wanted);
    rows->buffer_bytes = std::clamp<std::size_t>(
        static_cast<std::size_t>(written.budget / 4 / std::max<std::size_t>(rows->runs.size(), 1)), 4096,
        spill_buffer_bytes);
    std::size_t shown = static_cast<std::size_t>(rows->rows);
    RowStyle style{settings.format, settings.percent, settings.cumulative, total};
    std::string header = header_line(style);
    if (!header.empty()) result.out.push_back(std::move(header));
    result.out.set_spilled_rows(std::move(rows), shown, style);
    result.err.push_back(format_string("linetally: %lu distinct line(s) in %lu total line(s)",
                                       static_cast<unsigned long>(back.distinct), static_cast<unsigned long>(total)));
    return true;
}

}  // namespace

// Memory running out here is running out while counting: the engine's one exit.
bool report_written_table(const ReportSettings& settings, const ProgressHook& progress, RunResult& result) {
    try {
        return report_written(settings, progress, result);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}
