#include "count/report/styled_rows.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

#include "count/engine/engine.h"

// ---- Running counts ----------------------------------------------------------------------

namespace {

// Rows are in report order, which jumps across the table: fetching a few rows ahead lets those
// reads overlap instead of waiting for each in turn.
constexpr std::size_t prefetch_distance = 16;

void prefetch_row(const std::vector<const CountEntry*>& rows, std::size_t i, std::size_t end) {
    if (i + prefetch_distance < end) __builtin_prefetch(rows[i + prefetch_distance]);
}

std::uint64_t counts_of(const std::vector<const CountEntry*>& rows, std::size_t begin, std::size_t end) {
    std::uint64_t sum = 0;
    for (std::size_t i = begin; i < end; ++i) {
        prefetch_row(rows, i, end);
        sum += rows[i]->count;
    }
    return sum;
}

}  // namespace

std::vector<std::uint64_t> running_checkpoints(const std::vector<const CountEntry*>& rows, std::size_t threads) {
    std::size_t strides = (rows.size() + running_stride - 1) / running_stride;
    std::vector<std::uint64_t> checkpoints(strides + 1, 0);
    // Each stride's own sum first, on several threads: the entries are spread over the table.
    std::size_t parts = std::clamp<std::size_t>(strides / 1024, 1, std::max<std::size_t>(threads, 1));
    run_in_parallel(parts, [&](std::size_t part) {
        for (std::size_t k = strides * part / parts; k < strides * (part + 1) / parts; ++k)
            checkpoints[k + 1] = counts_of(rows, k * running_stride, std::min(rows.size(), (k + 1) * running_stride));
    });
    for (std::size_t k = 1; k <= strides; ++k) checkpoints[k] += checkpoints[k - 1];
    return checkpoints;
}

std::uint64_t running_through(const std::vector<const CountEntry*>& rows,
                              const std::vector<std::uint64_t>& checkpoints, std::size_t i) {
    std::size_t stride = i / running_stride;
    return checkpoints[stride] + counts_of(rows, stride * running_stride, i + 1);
}

// ---- Blocks ------------------------------------------------------------------------------

namespace {

constexpr std::size_t block_bytes = std::size_t{1} << 20;

// Room for one row whose text is `length` bytes, whole, in a block of `capacity`: a row too
// long for that is written a part at a time.
std::size_t room_wanted(std::size_t length, std::size_t capacity) {
    return std::min(whole_row_room(length), capacity);
}

// Rows gathered into a block of fixed size and written when it is full; keeps the errno of
// the first failed write. Without memory for a large block it makes do with a small one.
struct BlockOut {
    std::FILE* stream;
    std::unique_ptr<char[]> large;
    char small[4 * row_part_room];
    char* block;
    std::size_t capacity;
    std::size_t used = 0;
    int error = 0;

    explicit BlockOut(std::FILE* to)
        : stream(to), large(new (std::nothrow) char[block_bytes]), block(large ? large.get() : small),
          capacity(large ? block_bytes : sizeof small) {}

    void write_bytes(const char* bytes, std::size_t size) {
        if (!error && size > 0 && std::fwrite(bytes, 1, size, stream) != size) error = errno ? errno : EIO;
    }
    void drain() {
        write_bytes(block, used);
        used = 0;
    }
    void put_row(const RowStyle& style, const StyledRow& row) {
        if (capacity - used < room_wanted(row.length, capacity)) drain();
        RowProgress progress;
        for (;;) {
            used = static_cast<std::size_t>(put_styled_row(block + used, capacity - used, style, row, progress) - block);
            if (progress.done()) return;
            drain();
        }
    }
};

StyledRow styled_row(const CountEntry& entry, std::uint64_t running) {
    return StyledRow{entry.count, running, entry_text(entry), entry_length(entry)};
}

std::uint64_t running_before(const StyledRows& styled, std::size_t begin) {
    if (!styled.style.cumulative || begin == 0) return 0;
    return running_through(styled.rows, styled.checkpoints, begin - 1);
}

// Rows are taken a batch at a time: their entries are read in a short loop of its own, whose
// reads do not wait for one another, before any of them is formatted.
constexpr std::size_t batch_rows = 32;

struct RowBatch {
    StyledRow rows[batch_rows];
    std::size_t size = 0;
};

void take_batch(const StyledRows& styled, std::size_t begin, std::size_t end, std::uint64_t& running,
                RowBatch& batch) {
    batch.size = std::min(batch_rows, end - begin);
    for (std::size_t k = 0; k < batch.size; ++k) {
        prefetch_row(styled.rows, begin + k, end);
        const CountEntry& entry = *styled.rows[begin + k];
        batch.rows[k] = StyledRow{entry.count, 0, entry_text(entry), entry_length(entry)};
    }
    for (std::size_t k = 0; k < batch.size; ++k) batch.rows[k].running = running += batch.rows[k].count;
}

void put_rows(BlockOut& out, const StyledRows& styled, std::size_t begin, std::size_t end) {
    std::uint64_t running = running_before(styled, begin);
    RowBatch batch;
    for (std::size_t i = begin; i < end; i += batch.size) {
        take_batch(styled, i, end, running, batch);
        for (std::size_t k = 0; k < batch.size; ++k) out.put_row(styled.style, batch.rows[k]);
    }
}

// ---- Slices on several threads -----------------------------------------------------------
//
// Worker threads format slices of rows into buffers of their own while the calling thread
// writes the finished slices in order, at most `slots` slices behind. A slice no worker has
// taken the writer formats itself. A long text is formatted into a slice only while the slice
// holds less than its budget; the others the writer formats through its block when it gets
// there, so slices stay small whatever the texts.

constexpr std::size_t short_text = 256;
constexpr std::size_t slice_budget = std::size_t{1} << 20;

struct LongRow {
    std::size_t at;     // offset in the slice's bytes where it belongs
    std::size_t index;  // the row
    std::uint64_t running;
};

// A cache line of its own: a worker writes its slot for every row, the writer reads another.
struct alignas(64) FormattedSlice {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::vector<LongRow> long_rows;
    bool complete = false;              // false when memory ran out while formatting
    std::atomic<std::size_t> ready{0};  // index + 1 of the slice it holds
};

// Room for `wanted` more bytes; false when memory runs out.
bool make_room(FormattedSlice& slice, std::size_t wanted) {
    if (slice.capacity - slice.size >= wanted) return true;
    std::size_t capacity = std::max(slice.capacity * 2, slice.size + wanted);
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[capacity]);
    if (!bytes) return false;
    std::copy(slice.bytes.get(), slice.bytes.get() + slice.size, bytes.get());
    slice.bytes = std::move(bytes);
    slice.capacity = capacity;
    return true;
}

bool formats_whole(const FormattedSlice& slice, std::size_t length) {
    return length <= short_text || slice.size + whole_row_room(length) <= slice_budget;
}

void format_slice(const StyledRows& styled, std::size_t begin, std::size_t end, FormattedSlice& slice) {
    slice.size = 0;
    slice.long_rows.clear();
    slice.complete = false;
    std::uint64_t running = running_before(styled, begin);
    RowBatch batch;
    for (std::size_t i = begin; i < end; i += batch.size) {
        take_batch(styled, i, end, running, batch);
        for (std::size_t k = 0; k < batch.size; ++k) {
            const StyledRow& row = batch.rows[k];
            if (!formats_whole(slice, row.length)) {
                slice.long_rows.push_back({slice.size, i + k, row.running});  // may throw: caught by the caller
                continue;
            }
            if (!make_room(slice, whole_row_room(row.length))) return;
            RowProgress progress;
            char* at = slice.bytes.get() + slice.size;
            slice.size += static_cast<std::size_t>(
                put_styled_row(at, slice.capacity - slice.size, styled.style, row, progress) - at);
        }
    }
    slice.complete = true;
}

struct SlicedRows {
    const StyledRows& styled;
    std::size_t slice_rows;
    std::size_t slices;
    std::vector<FormattedSlice> slots;
    std::atomic<std::size_t> next_slice{0};  // the next slice not taken by anyone
    std::atomic<std::size_t> written{0};     // slices written so far

    std::size_t begin_of(std::size_t s) const { return s * slice_rows; }
    std::size_t end_of(std::size_t s) const { return std::min(styled.rows.size(), (s + 1) * slice_rows); }
};

void format_slices(SlicedRows& work) {
    for (;;) {
        std::size_t s = work.next_slice.fetch_add(1);
        if (s >= work.slices) return;
        for (std::size_t w = work.written.load(); s >= w + work.slots.size(); w = work.written.load())
            work.written.wait(w);
        FormattedSlice& slot = work.slots[s % work.slots.size()];
        try {
            format_slice(work.styled, work.begin_of(s), work.end_of(s), slot);
        } catch (const std::bad_alloc&) {
            slot.complete = false;
        }
        slot.ready.store(s + 1);
        slot.ready.notify_all();
    }
}

void write_slice(BlockOut& out, const StyledRows& styled, const FormattedSlice& slice) {
    std::size_t from = 0;
    for (const LongRow& row : slice.long_rows) {
        out.write_bytes(slice.bytes.get() + from, row.at - from);
        out.put_row(styled.style, styled_row(*styled.rows[row.index], row.running));
        out.drain();
        from = row.at;
    }
    out.write_bytes(slice.bytes.get() + from, slice.size - from);
}

void write_slices(BlockOut& out, SlicedRows& work) {
    out.drain();
    for (std::size_t s = 0; s < work.slices; ++s) {
        std::size_t untaken = s;
        if (work.next_slice.compare_exchange_strong(untaken, s + 1)) {
            put_rows(out, work.styled, work.begin_of(s), work.end_of(s));
        } else {
            FormattedSlice& slot = work.slots[s % work.slots.size()];
            for (std::size_t r = slot.ready.load(); r != s + 1; r = slot.ready.load()) slot.ready.wait(r);
            if (slot.complete) write_slice(out, work.styled, slot);
            else put_rows(out, work.styled, work.begin_of(s), work.end_of(s));
        }
        out.drain();
        work.written.store(s + 1);
        work.written.notify_all();
    }
}

void put_rows_in_parallel(BlockOut& out, const StyledRows& styled, std::size_t slice_rows, std::size_t threads) {
    std::size_t slices = (styled.rows.size() + slice_rows - 1) / slice_rows;
    SlicedRows work{styled, slice_rows, slices, std::vector<FormattedSlice>(2 * threads)};
    run_in_parallel(threads, [&](std::size_t part) {
        if (part == 0) write_slices(out, work);
        else format_slices(work);
    });
}

}  // namespace

int write_styled_rows(std::FILE* stream, const StyledRows& styled, std::size_t slice_rows, std::size_t threads) {
    BlockOut out(stream);
    slice_rows = std::max<std::size_t>(slice_rows, 1);
    bool parallel = threads > 1 && styled.rows.size() >= 4 * slice_rows;
    bool written = false;
    if (parallel) {
        try {
            put_rows_in_parallel(out, styled, slice_rows, threads);
            written = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!written) put_rows(out, styled, 0, styled.rows.size());
    out.drain();
    return out.error;
}
