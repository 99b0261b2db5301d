// Writing many spilled rows on several threads: the report is cut into parts at rows taken from
// the runs' marks, every part is merged from all runs (each started at its last mark before the
// part) and formatted by a worker, and the calling thread writes the parts in order. A worker
// runs at most `slots` parts ahead of the writer, which bounds the memory: a few MB a thread.
#include <algorithm>
#include <atomic>
#include <new>

#include "count/report/rows.h"
#include "count/report/spilled_rows.h"

namespace {

constexpr std::uint64_t least_parallel_rows = std::uint64_t{1} << 18;
constexpr std::uint64_t part_bytes = std::uint64_t{1} << 20;  // what a part's rows take, about
constexpr std::size_t most_parts = 1 << 16;

// A row at which a part begins: its key, with the text itself.
struct Bound {
    std::uint64_t count = 0;
    std::uint64_t prefix = 0;
    std::string text;
    SpillRecord row() const { return SpillRecord{text, count, 0}; }
};

bool key_before(SortOrder order, std::uint64_t count_a, std::uint64_t prefix_a, std::uint64_t count_b,
                std::uint64_t prefix_b) {
    if (order == SortOrder::count && count_a != count_b) return count_a > count_b;
    return prefix_a < prefix_b;
}

SpillRun from_mark(const SpillRun& run, const RunMark& mark) {
    return SpillRun{run.offset + mark.offset, run.bytes - mark.offset, run.records - mark.record, run.positions};
}

// The row at a mark, read from its file; false on a fault.
bool bound_at(const SpilledRows& spilled, std::size_t run, const RunMark& mark, Bound& bound, int& error) {
    RunReader reader;
    start_run(reader, *spilled.runs[run].file, from_mark(spilled.runs[run].run, mark), 4096);
    SpillRecord row;
    if (read_record(reader, row) != RunStep::record) {
        error = reader.in.error ? reader.in.error : EIO;
        return false;
    }
    bound = Bound{row.count, mark.prefix, std::string(row.text)};
    return true;
}

// The rows at which parts 1 and up begin, in report order: marks spread evenly over all runs.
bool choose_bounds(const SpilledRows& spilled, std::size_t parts, std::vector<Bound>& bounds, int& error) {
    struct Placed {
        const RunMark* mark;
        std::size_t run;
    };
    std::vector<Placed> all;
    for (std::size_t run = 0; run < spilled.runs.size(); ++run) {
        for (const RunMark& mark : spilled.marks[run]) all.push_back(Placed{&mark, run});
    }
    std::sort(all.begin(), all.end(), [&](const Placed& a, const Placed& b) {
        return key_before(spilled.order, a.mark->count, a.mark->prefix, b.mark->count, b.mark->prefix);
    });
    for (std::size_t part = 1; part < parts; ++part) {
        const Placed& at = all[part * all.size() / parts];
        Bound bound;
        if (!bound_at(spilled, at.run, *at.mark, bound, error)) return false;
        bounds.push_back(std::move(bound));
    }
    std::sort(bounds.begin(), bounds.end(),
              [&](const Bound& a, const Bound& b) { return row_before(a.row(), b.row(), spilled.order); });
    bounds.erase(std::unique(bounds.begin(), bounds.end(), [](const Bound& a, const Bound& b) { return a.text == b.text; }),
                 bounds.end());
    return true;
}

struct Part {
    std::string bytes;
    std::uint64_t rows = 0;
    int error = 0;
    std::atomic<std::size_t> ready{0};  // index + 1 of the part it holds
};

struct PartedRows {
    SpilledRows& spilled;
    std::vector<Bound> bounds;  // part p runs from bounds[p - 1] (the start for 0) to bounds[p]
    std::size_t buffer_bytes = 4096;
    std::vector<Part> slots;
    std::atomic<std::size_t> next{0};     // the next part nobody took
    std::atomic<std::size_t> written{0};  // parts written so far
    std::atomic<bool> stop{false};

    std::size_t parts() const { return bounds.size() + 1; }
};

// Every run from its last mark before the part's first row (which may sort before it).
std::vector<PlacedRun> runs_from(const PartedRows& work, std::size_t part) {
    const SpilledRows& spilled = work.spilled;
    std::vector<PlacedRun> runs;
    for (std::size_t run = 0; run < spilled.runs.size(); ++run) {
        const std::vector<RunMark>& marks = spilled.marks[run];
        const RunMark* start = nullptr;
        if (part > 0) {
            const Bound& lower = work.bounds[part - 1];
            for (const RunMark& mark : marks) {  // marks are in report order
                if (!key_before(spilled.order, mark.count, mark.prefix, lower.count, lower.prefix)) break;
                start = &mark;
            }
            if (!start && !marks.empty()) start = &marks.front();
        }
        PlacedRun placed = spilled.runs[run];
        if (start) placed.run = from_mark(placed.run, *start);
        runs.push_back(placed);
    }
    return runs;
}

void format_part(PartedRows& work, std::size_t part, Part& slot) {
    slot.bytes.clear();
    slot.bytes.reserve(part_bytes + part_bytes / 4);
    slot.rows = 0;
    slot.error = 0;
    const SortOrder order = work.spilled.order;
    const bool has_lower = part > 0, has_upper = part < work.bounds.size();
    SpillRecord lower = has_lower ? work.bounds[part - 1].row() : SpillRecord{};
    SpillRecord upper = has_upper ? work.bounds[part].row() : SpillRecord{};
    RowMerge merge;
    start_row_merge(merge, runs_from(work, part), order, work.buffer_bytes);
    SpillRecord row;
    for (;;) {
        RunStep step = next_row(merge, row);
        if (step == RunStep::fault) slot.error = merge.error;
        if (step != RunStep::record || work.stop) break;
        if (has_lower && row_before(row, lower, order)) continue;
        if (has_upper && !row_before(row, upper, order)) break;
        append_row(slot.bytes, row.count, row.text.data(), row.text.size());
        slot.bytes += '\n';
        ++slot.rows;
    }
}

void format_parts(PartedRows& work) {
    for (;;) {
        std::size_t part = work.next.fetch_add(1);
        if (part >= work.parts()) return;
        for (std::size_t w = work.written.load(); part >= w + work.slots.size() && !work.stop; w = work.written.load())
            work.written.wait(w);
        if (work.stop) return;
        Part& slot = work.slots[part % work.slots.size()];
        try {
            format_part(work, part, slot);
        } catch (const std::bad_alloc&) {
            exit_out_of_memory();
        }
        slot.ready.store(part + 1);
        slot.ready.notify_all();
    }
}

// The first `rows` rows of the part's bytes.
std::size_t bytes_of_rows(const Part& slot, std::uint64_t rows) {
    if (rows >= slot.rows) return slot.bytes.size();
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < rows; ++i) at = slot.bytes.find('\n', at) + 1;
    return at;
}

bool write_parts(PartedRows& work, std::uint64_t rows, const std::function<void(const char*, std::size_t)>& write) {
    bool read_all = true;
    for (std::size_t part = 0; part < work.parts() && rows > 0; ++part) {
        Part& slot = work.slots[part % work.slots.size()];
        std::size_t untaken = part;
        if (work.next.compare_exchange_strong(untaken, part + 1)) {
            format_part(work, part, slot);  // no worker has come to it (or none could start)
        } else {
            for (std::size_t r = slot.ready.load(); r != part + 1; r = slot.ready.load()) slot.ready.wait(r);
        }
        if (slot.error) {
            work.spilled.fault = SpillFault{slot.error, true, work.spilled.runs[0].file->directory};
            read_all = false;
            break;
        }
        write(slot.bytes.data(), bytes_of_rows(slot, rows));
        rows -= std::min(rows, slot.rows);
        std::string().swap(slot.bytes);
        work.written.store(part + 1);
        work.written.notify_all();
    }
    work.stop = true;
    work.written.store(SIZE_MAX / 2);  // lets every waiting worker see the stop
    work.written.notify_all();
    return read_all;
}

}  // namespace

namespace {

// Rows in one merge on this thread, in a block of part_bytes at a time; styled rows carry the
// running count down the report.
bool write_in_order(SpilledRows& spilled, std::uint64_t rows, const RowStyle& style,
                    const std::function<void(const char*, std::size_t)>& write) {
    std::string block;
    std::uint64_t running = 0;
    const bool plain = is_plain_text(style);
    bool read_all = for_each_spilled_row(spilled, rows, [&](std::uint64_t count, const char* text, std::size_t length) {
        running += count;
        if (plain) append_row(block, count, text, length);
        else append_styled_row(block, style, StyledRow{count, running, text, length});
        block += '\n';
        if (block.size() >= part_bytes) {
            write(block.data(), block.size());
            block.clear();
        }
    });
    write(block.data(), block.size());
    return read_all;
}

}  // namespace

bool write_spilled_rows(SpilledRows& spilled, std::uint64_t rows, const RowStyle& style,
                        const std::function<void(const char*, std::size_t)>& write) {
    std::uint64_t bytes = 0;
    for (const PlacedRun& placed : spilled.runs) bytes += placed.run.bytes;
    std::size_t parts = static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes / part_bytes, 1, most_parts));
    if (!is_plain_text(style) || spilled.threads < 2 || rows < least_parallel_rows || parts < 2)
        return write_in_order(spilled, rows, style, write);
    PartedRows work{spilled, {}, 4096, std::vector<Part>(spilled.threads + 2), {}, {}, {}};
    int error = 0;
    if (!choose_bounds(spilled, parts, work.bounds, error)) {
        spilled.fault = SpillFault{error, true, spilled.runs[0].file->directory};
        return false;
    }
    // A part takes about part_bytes / runs from each run: buffers little larger read little more.
    work.buffer_bytes = std::clamp<std::size_t>(static_cast<std::size_t>(2 * part_bytes / spilled.runs.size()), 4096,
                                                std::size_t{64} << 10);
    bool read_all = true;
    run_in_parallel(spilled.threads, [&](std::size_t thread) {
        if (thread == 0) read_all = write_parts(work, rows, write);
        else format_parts(work);
    });
    return read_all;
}
