// Printing a result: lines gathered into large blocks, report rows formatted straight into
// them, on several threads for a large report.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "count/report/report_tuning.h"
#include "count/report/rows.h"
#include "count/report/run_result.h"
#include "count/report/spilled_rows.h"
#include "count/report/styled_rows.h"

// ---- Printing ----------------------------------------------------------------------------

namespace {

// Lines are gathered into large blocks, formatted straight into them, so a report of
// millions of rows costs a few hundred writes and no call per row.
constexpr std::size_t block_limit = std::size_t{1} << 20;

// Gathers bytes into a block and writes each full block; keeps the errno of the first
// failed write or flush. Without memory for a large block it makes do with a small one.
struct BlockWriter {
    std::FILE* stream;
    std::unique_ptr<char[]> large;
    char small[4096];
    char* block;
    std::size_t limit;  // a block is written once it holds this much; room for a row head remains
    std::size_t used = 0;
    int error = 0;

    explicit BlockWriter(std::FILE* to)
        : stream(to), large(new (std::nothrow) char[block_limit + row_head_room + 1]),
          block(large ? large.get() : small), limit(large ? block_limit : sizeof small - row_head_room - 1) {}

    void write_bytes(const char* bytes, std::size_t size) {
        if (!error && size > 0 && std::fwrite(bytes, 1, size, stream) != size) error = errno ? errno : EIO;
    }
    void drain() {
        write_bytes(block, used);
        used = 0;
    }
    // A text longer than a block goes out directly, never copied.
    void put_text(const char* bytes, std::size_t size) {
        if (used + size > limit) drain();
        if (size > limit) {
            write_bytes(bytes, size);
            return;
        }
        std::memcpy(block + used, bytes, size);
        used += size;
    }
    // Every put ends with room for a row's count and a newline left in the block.
    void end_line() {
        block[used++] = '\n';
        if (used >= limit) drain();
    }
    void put_line(const std::string& line) {
        put_text(line.data(), line.size());
        end_line();
    }
    void put_row(std::uint64_t count, const char* text, std::size_t length) {
        used += put_row_head(block + used, count);
        put_text(text, length);
        end_line();
    }
    void put_row(const CountEntry& entry) { put_row(entry.count, entry_text(entry), entry_length(entry)); }
    int finish() {
        drain();
        if (std::fflush(stream) != 0 && !error) error = errno ? errno : EIO;
        return error;
    }
};

// Rows are read in report order, which jumps across the table: fetching a few rows ahead
// lets those reads overlap instead of waiting for each in turn.
constexpr std::size_t prefetch_distance = 16;

void prefetch_row(const std::vector<const CountEntry*>& rows, std::size_t i, std::size_t end) {
    if (i + prefetch_distance < end) __builtin_prefetch(rows[i + prefetch_distance]);
}

void put_rows(BlockWriter& writer, const std::vector<const CountEntry*>& rows, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        prefetch_row(rows, i, end);
        writer.put_row(*rows[i]);
    }
}

// ---- Rows on several threads -------------------------------------------------------------
//
// Even with prefetching, a report of millions of rows waits mostly for memory. Worker threads
// format slices of rows into buffers of their own while the calling thread writes the finished
// slices in order. A worker runs at most `slots` slices ahead of the writer, which bounds the
// memory; a slice no worker has taken yet (no thread could be started, or all are busy) the
// writer formats itself.

std::size_t slice_rows = row_slice_default_rows;

// A slice copies short texts always and longer ones while it holds less than its budget;
// the others are written from their entries. So slices stay small whatever the texts.
constexpr std::size_t short_text = 256;
constexpr std::size_t slice_budget = std::size_t{1} << 20;

bool copies_text(const std::string& bytes, std::size_t length) {
    return length <= short_text || bytes.size() + length <= slice_budget;
}

struct LongText {
    std::size_t at;  // offset in the slice's bytes where it belongs
    const char* text;
    std::size_t length;
};

struct FormattedSlice {
    std::string bytes;
    std::vector<LongText> long_texts;
    bool complete = false;  // false when memory ran out while formatting
    std::atomic<std::size_t> ready{0};  // index + 1 of the slice it holds
};

void format_slice(const std::vector<const CountEntry*>& rows, std::size_t begin, std::size_t end,
                  FormattedSlice& slice) {
    slice.bytes.clear();
    slice.long_texts.clear();
    slice.complete = false;
    try {
        for (std::size_t i = begin; i < end; ++i) {
            prefetch_row(rows, i, end);
            const CountEntry& entry = *rows[i];
            char head[row_head_room];
            slice.bytes.append(head, put_row_head(head, entry.count));
            std::size_t length = entry_length(entry);
            if (copies_text(slice.bytes, length)) slice.bytes.append(entry_text(entry), length);
            else slice.long_texts.push_back({slice.bytes.size(), entry_text(entry), length});
            slice.bytes += '\n';
        }
        slice.complete = true;
    } catch (const std::bad_alloc&) {
        slice.bytes = {};  // the writer formats this slice itself
    }
}

struct SlicedRows {
    const std::vector<const CountEntry*>& rows;
    std::size_t slices;
    std::vector<FormattedSlice> slots;
    std::atomic<std::size_t> next_slice{0};  // the next slice not taken by anyone
    std::atomic<std::size_t> written{0};     // slices written so far

    std::size_t begin_of(std::size_t s) const { return s * slice_rows; }
    std::size_t end_of(std::size_t s) const { return std::min(rows.size(), (s + 1) * slice_rows); }
};

void format_slices(SlicedRows& work) {
    for (;;) {
        std::size_t s = work.next_slice.fetch_add(1);
        if (s >= work.slices) return;
        for (std::size_t w = work.written.load(); s >= w + work.slots.size(); w = work.written.load())
            work.written.wait(w);
        FormattedSlice& slot = work.slots[s % work.slots.size()];
        format_slice(work.rows, work.begin_of(s), work.end_of(s), slot);
        slot.ready.store(s + 1);
        slot.ready.notify_all();
    }
}

void write_slice(BlockWriter& writer, const FormattedSlice& slice) {
    std::size_t from = 0;
    for (const LongText& text : slice.long_texts) {
        writer.write_bytes(slice.bytes.data() + from, text.at - from);
        writer.write_bytes(text.text, text.length);
        from = text.at;
    }
    writer.write_bytes(slice.bytes.data() + from, slice.bytes.size() - from);
}

void write_slices(BlockWriter& writer, SlicedRows& work) {
    writer.drain();
    for (std::size_t s = 0; s < work.slices; ++s) {
        std::size_t untaken = s;
        if (work.next_slice.compare_exchange_strong(untaken, s + 1)) {
            put_rows(writer, work.rows, work.begin_of(s), work.end_of(s));
        } else {
            FormattedSlice& slot = work.slots[s % work.slots.size()];
            for (std::size_t r = slot.ready.load(); r != s + 1; r = slot.ready.load()) slot.ready.wait(r);
            if (slot.complete) write_slice(writer, slot);
            else put_rows(writer, work.rows, work.begin_of(s), work.end_of(s));
        }
        writer.drain();
        work.written.store(s + 1);
        work.written.notify_all();
    }
}

void put_rows_in_parallel(BlockWriter& writer, const std::vector<const CountEntry*>& rows, std::size_t threads) {
    SlicedRows work{rows, (rows.size() + slice_rows - 1) / slice_rows, std::vector<FormattedSlice>(2 * threads)};
    run_in_parallel(threads, [&](std::size_t part) {
        if (part == 0) write_slices(writer, work);
        else format_slices(work);
    });
}

void put_all_rows(BlockWriter& writer, const std::vector<const CountEntry*>& rows) {
    std::size_t threads = rows.size() >= 4 * slice_rows ? engine_thread_count() : 1;
    if (threads > 1) {
        try {
            put_rows_in_parallel(writer, rows, threads);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    put_rows(writer, rows, 0, rows.size());
}

// Rows read back from temporary files are merged in order as they are written; false when a
// read fails (the fault is kept with the rows).
bool put_spilled_rows(BlockWriter& writer, const OutLines& out) {
    if (!out.spilled) return true;
    try {
        writer.drain();
        return write_spilled_rows(*out.spilled, out.spilled_rows, out.style,
                                  [&](const char* bytes, std::size_t size) { writer.write_bytes(bytes, size); });
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}

// 0, or the errno of a failed write; `read_back` is false when spilled rows could not be read.
int write_out_lines(std::FILE* stream, const OutLines& out, bool& read_back) {
    BlockWriter writer(stream);
    for (std::size_t i = 0; i < out.rows_at; ++i) writer.put_line(out.lines[i]);
    if (is_plain_text(out.style)) {
        put_all_rows(writer, out.rows);
    } else {
        writer.drain();
        int error = write_styled_rows(stream, StyledRows{out.rows, out.style, out.running}, slice_rows,
                                      engine_thread_count());
        if (error && !writer.error) writer.error = error;
    }
    read_back = put_spilled_rows(writer, out);
    for (std::size_t i = out.rows_at; i < out.lines.size(); ++i) writer.put_line(out.lines[i]);
    return writer.finish();
}

int write_lines(std::FILE* stream, const std::vector<std::string>& lines) {
    BlockWriter writer(stream);
    for (const std::string& line : lines) writer.put_line(line);
    return writer.finish();
}

}  // namespace

void set_row_slice_rows(std::size_t rows) { slice_rows = std::max<std::size_t>(rows, 1); }

// The standard error lines describe the output (the summary above all), so when the output
// could not be written they would describe a report that is not there: only the write error
// is printed then.
bool print_result(const RunResult& result) {
    errno = 0;
    bool read_back = true;
    int out_error = write_out_lines(stdout, result.out, read_back);
    if (!read_back) {
        // The summary would describe rows that were not all printed.
        write_lines(stderr, {spill_fault_message(result.out.spilled->fault)});
        return false;
    }
    if (out_error == 0) {
        write_lines(stderr, result.err);
        return true;
    }
    std::fprintf(stderr, "linetally: write error: %s\n", std::strerror(out_error));
    std::fflush(stderr);
    return false;
}
