// The parallel reader: chunks scanned by workers, then counted partition by partition.
#include "count/engine/parallel_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "count/engine/line_keying.h"
#include "count/engine/line_scan.h"
#include "count/engine/parallel_chunks.h"
#include "count/engine/table_internals.h"

ParallelTuning parallel_tuning;

namespace {

// ---- Chunks ------------------------------------------------------------------------------

// Recent keys of a chunk, so that a line repeated within it adds to its record instead of
// making another: a slot holds a record's hash and its index + 1 in its range's list, 0 none.
constexpr std::size_t recent_slots = 16384;

// Keeps the lines of a chunk, and so a record's count, well below 2^32.
constexpr std::size_t largest_chunk_bytes = std::size_t{1} << 30;

void reserve_bytes(Chunk& chunk, std::size_t wanted) {
    if (chunk.capacity >= wanted) return;
    if (wanted > SIZE_MAX / 2 - 2) exit_out_of_memory();
    std::size_t capacity = wanted;
    auto* grown = static_cast<char*>(std::realloc(chunk.bytes, capacity + 1));
    if (!grown) exit_out_of_memory();
    chunk.bytes = grown;
    chunk.capacity = capacity;
}

// Reads the file from `offset` + the chunk's size on until the chunk holds `until` bytes or the
// file ends; false on a read error (left in the chunk). Bytes read past the end of a file that
// shrank meanwhile are dropped.
bool read_into(Chunk& chunk, int descriptor, std::uint64_t offset, std::size_t until, bool& at_end) {
    reserve_bytes(chunk, until);
    std::size_t size_before = chunk.size;
    while (chunk.size < until) {
        ssize_t got = pread(descriptor, chunk.bytes + chunk.size, until - chunk.size,
                            static_cast<off_t>(offset + chunk.size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            chunk.error = errno;
            return false;
        }
        if (got == 0) {
            at_end = true;
            chunk.shrunk = offset + chunk.size < chunk.stream_end;
            break;
        }
        chunk.size += static_cast<std::size_t>(got);
    }
    drop_bytes_past_end(chunk, descriptor, offset, size_before, at_end);
    chunk.bytes[chunk.size] = '\n';
    return true;
}

template <bool fold>
void record_line(Chunk& chunk, std::size_t offset, const ScannedLine& line) {
    std::vector<LineRecord>& range = chunk.ranges[range_of(line.hash, chunk.ranges.size())];
    std::uint64_t& slot = chunk.recent[(line.hash >> 20) % recent_slots];
    std::size_t index = slot & 0xFFFFFFFFu;
    // The slot keeps 32 bits of the hash: the record's own hash tells whether it is of this
    // range at all, since keys that agree in those bits may lie in other partitions.
    if (index && (slot >> 32) == (line.hash & 0xFFFFFFFFu) && index <= range.size() &&
        range[index - 1].hash == line.hash) {
        LineRecord& seen = range[index - 1];
        if (seen.length == line.key_length &&
            same_key(chunk.bytes + seen.offset, chunk.bytes + offset, line.key_length, fold)) {
            ++seen.count;
            return;
        }
    }
    range.push_back(LineRecord{line.hash, offset, line.key_length, 1});
    if (range.size() < 0xFFFFFFFFu) slot = line.hash << 32 | range.size();
}

void clear_records(Chunk& chunk, std::size_t ranges, CountedTextReader read_row) {
    if (read_row) {
        clear_rows(chunk, ranges, read_row);
    } else {
        chunk.ranges.resize(ranges);
        for (auto& range : chunk.ranges) range.clear();
        chunk.recent.assign(recent_slots, 0);
        chunk.keys.clear();
        chunk.key_failed = false;
    }
    chunk.lines = 0;
    chunk.lines_end = 0;
    chunk.runs_on = false;
    chunk.file_ended = false;
    chunk.shrunk = false;
    chunk.error = 0;
}

}  // namespace

bool read_to_line_end(Chunk& chunk, int descriptor, std::uint64_t read_from, std::size_t at, bool& at_end) {
    for (std::size_t searched = chunk.size; !at_end;) {
        std::size_t until = chunk.size + std::max<std::size_t>(std::size_t{64} << 10, chunk.size - at);
        if (!read_into(chunk, descriptor, read_from, until, at_end)) return false;
        std::size_t fresh = chunk.size - searched;
        const char* read = chunk.bytes + searched;
        if (std::memchr(read, '\n', fresh) || std::memchr(read, '\0', fresh)) break;
        searched = chunk.size;
    }
    if (at_end) chunk.file_ended = true;
    return true;
}

namespace {

// Records every line that begins at or after `begin` and before `limit` (offsets in the
// chunk's bytes). From a file, the last of them is read on past the chunk's end to its LF.
// A line that has met a NUL needs no more of its bytes: the next chunk's first line begins
// after its LF, so only the file's last chunk reads on to that LF, keeping nothing.
// When the file has shrunk under the count, the bytes after the last LF read are the cut-off
// start of a line, no line of the file: they are left out.
template <bool fold>
void record_lines(Chunk& chunk, int descriptor, std::uint64_t read_from, std::size_t begin, std::size_t limit,
                  bool at_end) {
    std::size_t at = begin;
    bool runs_on = false;
    bool last_line_counts = at_end && !chunk.shrunk;
    while (at < limit && at < chunk.size) {
        ScannedLine line;
        if (!scan_line<fold>(chunk.bytes + at, chunk.bytes + chunk.size, last_line_counts, line)) {
            if (at_end) break;
            if (!read_to_line_end(chunk, descriptor, read_from, at, at_end)) return;
            last_line_counts = at_end && !chunk.shrunk;
            continue;
        }
        record_line<fold>(chunk, at, line);
        ++chunk.lines;
        at += line.raw_length;
        if (line.runs_on) {
            runs_on = true;
            break;
        }
    }
    if (chunk.from_file && at > begin) chunk.lines_end = read_from + at;
    if (!runs_on || !chunk.from_file) return;
    if (chunk.end == chunk.stream_end) pass_line_end(chunk, descriptor, read_from);
    else chunk.runs_on = true;
}

// Reads the chunk's part of the file: from one byte before its start, so a line is known to
// begin at the start when that byte is an LF. Returns false when no line begins in the chunk.
bool read_file_part(Chunk& chunk, int descriptor, std::uint64_t& read_from, std::size_t& begin, bool& at_end,
                    std::atomic<std::uint64_t>& bytes_read) {
    read_from = chunk.first_of_stream ? chunk.start : chunk.start - 1;
    auto span = static_cast<std::size_t>(chunk.end - read_from);
    chunk.size = 0;
    bool read = read_into(chunk, descriptor, read_from, span, at_end);
    std::size_t overlap = chunk.first_of_stream ? 0 : 1;
    bytes_read += chunk.size > overlap ? chunk.size - overlap : 0;
    if (!read) return false;
    chunk.file_ended = chunk.size < span;
    if (chunk.first_of_stream) {
        begin = 0;
        return true;
    }
    auto limit = std::min(chunk.size, span - 1);
    const void* lf = std::memchr(chunk.bytes, '\n', limit);
    if (!lf) return false;
    begin = static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.bytes) + 1;
    return true;
}

template <bool fold, bool rows>
void record_chunk(Chunk& chunk, int descriptor, std::uint64_t read_from, std::size_t begin, std::size_t limit,
                  bool at_end) {
    if constexpr (rows) record_rows<fold>(chunk, descriptor, read_from, begin, limit, at_end);
    else if (chunk.recipe) record_keys(chunk, descriptor, read_from, begin, limit, at_end, fold);
    else record_lines<fold>(chunk, descriptor, read_from, begin, limit, at_end);
}

// Records the chunk's lines, or its counted lines.
template <bool fold, bool rows>
void scan_chunk(Chunk& chunk, int descriptor, std::atomic<std::uint64_t>& bytes_read) {
    if (!chunk.from_file) {
        record_chunk<fold, rows>(chunk, -1, 0, 0, chunk.size, true);
        return;
    }
    if (chunk.start >= chunk.end) return;
    std::uint64_t read_from = 0;
    std::size_t begin = 0;
    bool at_end = false;
    if (!read_file_part(chunk, descriptor, read_from, begin, at_end, bytes_read)) {
        // The file's last chunk lies inside one line. When that line has met a NUL, the chunk
        // where it began has not read on to its end: this one does.
        bool inside_a_line = chunk.error == 0 && !at_end && chunk.end == chunk.stream_end;
        if (!rows && inside_a_line) pass_line_end(chunk, descriptor, read_from);
        return;
    }
    record_chunk<fold, rows>(chunk, descriptor, read_from, begin, static_cast<std::size_t>(chunk.end - read_from),
                             at_end);
}

// ---- The crew ----------------------------------------------------------------------------

struct RangeFigures {
    alignas(64) std::uint64_t distinct = 0;  // entries made this round
    std::uint64_t total = 0;                 // lines counted this round
};

struct ParallelCount {
    bool fold = false;
    RowTally* rows = nullptr;  // with counted lines: what they brought so far
    CountedTextReader read_row = nullptr;  // how a counted line reads; none for plain lines
    LineKeying* keying = nullptr;          // what of a line is counted; none: the whole line
    std::vector<KeyScratch> key_scratch;   // one per worker
    int descriptor = -1;
    std::size_t workers = 1;       // each counts the keys of partitions of its own
    std::vector<Chunk> chunks;     // two sets of `workers`, so a pipe is read while a round runs
    std::size_t current_set = 0;
    std::vector<RangeFigures> figures;
    std::atomic<std::uint64_t> bytes_read{0};
    std::uint64_t bytes_before = 0;  // of the count, read before this input
    std::atomic<std::uint64_t> lines_scanned{0};
    std::uint64_t lines_before = 0;  // counted on the calling thread before the helpers began

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::uint64_t round = 0;
    std::size_t done = 0;
    bool quit = false;
    std::unique_ptr<std::barrier<>> halfway;
    std::vector<std::thread> threads;
};

Chunk& chunk_of(ParallelCount& count, std::size_t worker) {
    return count.chunks[count.current_set * count.workers + worker];
}

void scan_phase(ParallelCount& count, std::size_t worker) {
    Chunk& chunk = chunk_of(count, worker);
    if (count.keying) {
        chunk.recipe = count.keying->recipe;
        chunk.key_scratch = &count.key_scratch[worker];
    }
    clear_records(chunk, count.workers, count.read_row);
    if (count.rows && count.fold) scan_chunk<true, true>(chunk, count.descriptor, count.bytes_read);
    else if (count.rows) scan_chunk<false, true>(chunk, count.descriptor, count.bytes_read);
    else if (count.fold) scan_chunk<true, false>(chunk, count.descriptor, count.bytes_read);
    else scan_chunk<false, false>(chunk, count.descriptor, count.bytes_read);
    count.lines_scanned.fetch_add(chunk.lines, std::memory_order_relaxed);
}

template <typename Record>
const std::vector<std::vector<Record>>& records_by_range(const Chunk& chunk) {
    if constexpr (std::is_same_v<Record, RowRecord>) return chunk.row_ranges;
    else return chunk.ranges;
}

// Counts the records of the worker's partitions from every chunk, in chunk order, up to the
// chunk in which a shrinking file ended: the chunks after it are no part of the input.
template <typename Record>
void count_records(ParallelCount& count, std::size_t range) {
    constexpr std::size_t ahead = 8;
    RangeFigures& figures = count.figures[range];
    figures = RangeFigures{};
    for (std::size_t worker = 0; worker < count.workers; ++worker) {
        Chunk& chunk = chunk_of(count, worker);
        const std::vector<std::vector<Record>>& ranges = records_by_range<Record>(chunk);
        if (ranges.size() <= range) continue;
        const std::vector<Record>& records = ranges[range];
        const char* texts = std::is_same_v<Record, LineRecord> && chunk.recipe ? chunk.keys.data() : chunk.bytes;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Each step ahead loads what the next needs, so a record's misses overlap with others'.
            if (i + 2 * ahead < records.size()) fetch_slots(count_table, records[i + 2 * ahead].hash);
            if (i + ahead < records.size()) {
                fetch_match(count_table, records[i + ahead].hash);
                __builtin_prefetch(texts + records[i + ahead].offset);
            }
            const Record& record = records[i];
            LineKey key{texts + record.offset, record.length, record.hash, count.fold};
            figures.total += record.count;
            if (count_key(count_table, key, record.count)) ++figures.distinct;
        }
        if (chunk.shrunk) return;
    }
}

void count_phase(ParallelCount& count, std::size_t range) {
    if (count.rows) count_records<RowRecord>(count, range);
    else count_records<LineRecord>(count, range);
}

void work_rounds(ParallelCount& count, std::size_t worker) {
    try {
        for (std::uint64_t seen = 0;;) {
            {
                std::unique_lock lock(count.mutex);
                count.wake.wait(lock, [&] { return count.quit || count.round != seen; });
                if (count.quit) return;
                seen = count.round;
            }
            scan_phase(count, worker);
            count.halfway->arrive_and_wait();
            count_phase(count, worker);
            std::lock_guard lock(count.mutex);
            if (++count.done == count.workers) count.finished.notify_one();
        }
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}

// Starts up to `wanted` workers; a thread that cannot be started is no error, the count goes
// on with those that did. With none, the calling thread does the work itself.
void start_workers(ParallelCount& count, std::size_t wanted) {
    wanted = std::min(wanted, parallel_tuning.helpers_that_start);
    count.threads.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            count.threads.emplace_back(work_rounds, std::ref(count), i);
        } catch (const std::system_error&) {
            break;
        }
    }
    std::lock_guard lock(count.mutex);
    count.workers = std::max<std::size_t>(count.threads.size(), 1);
    count.halfway = std::make_unique<std::barrier<>>(static_cast<std::ptrdiff_t>(count.workers));
    count.chunks.resize(2 * count.workers);
    count.figures.resize(count.workers);
    if (count.keying) count.key_scratch.resize(count.workers);
    table_arena();  // the workers carve their entries from it
}

void stop_workers(ParallelCount& count) {
    {
        std::lock_guard lock(count.mutex);
        count.quit = true;
    }
    count.wake.notify_all();
    for (std::thread& thread : count.threads) thread.join();
    for (Chunk& chunk : count.chunks) std::free(chunk.bytes);
    count.chunks.clear();
}

void show_progress(ParallelCount& count, ProgressTicker& ticker) {
    if (!ticker.hook) return;
    if (count.descriptor >= 0)
        ticker.figures.bytes_read = count.bytes_before + count.bytes_read.load(std::memory_order_relaxed);
    std::uint64_t lines = count.lines_before + count.lines_scanned.load(std::memory_order_relaxed);
    ticker.figures.lines = std::max(ticker.figures.lines, lines);
    ticker.figures.distinct = count_table.distinct;
    ticker.figures.written_out = table_written_bytes();
    tick_progress(ticker);
}

// Lets the workers loose on the current set of chunks.
void start_round(ParallelCount& count) {
    if (count.threads.empty()) return;
    {
        std::lock_guard lock(count.mutex);
        count.done = 0;
        ++count.round;
    }
    count.wake.notify_all();
}

// Waits until the workers are done with the round, calling the hook meanwhile (or does the
// round's work itself without workers); then adds what the round counted to the table's totals.
void finish_round(ParallelCount& count, ProgressTicker& ticker) {
    if (count.threads.empty()) {
        scan_phase(count, 0);
        count_phase(count, 0);
    } else {
        std::unique_lock lock(count.mutex);
        while (!count.finished.wait_for(lock, progress_interval, [&] { return count.done == count.workers; })) {
            lock.unlock();
            show_progress(count, ticker);
            lock.lock();
        }
    }
    for (const RangeFigures& figures : count.figures) {
        count_table.distinct += figures.distinct;
        count_table.total += figures.total;
    }
    spill_if_over_budget(count.fold);
    show_progress(count, ticker);
}

// A key that failed ends the count, with its reason for the caller.
int fail_key(ParallelCount& count, const Chunk& chunk) {
    count.keying->failure = chunk.key_failure;
    return key_failed;
}

// The first key of the round that failed, in input order; 0 when none did.
int key_failure_of_round(ParallelCount& count) {
    for (std::size_t worker = 0; count.keying && worker < count.workers; ++worker) {
        const Chunk& chunk = chunk_of(count, worker);
        if (chunk.key_failed) return fail_key(count, chunk);
    }
    return 0;
}

// ---- A regular file ----------------------------------------------------------------------

std::size_t file_chunk_bytes(std::uint64_t left, std::size_t workers) {
    std::uint64_t even_share = (left + workers - 1) / workers;
    std::uint64_t most = std::clamp<std::uint64_t>(parallel_tuning.chunk_bytes, 1, largest_chunk_bytes);
    return static_cast<std::size_t>(std::min<std::uint64_t>(most, std::max<std::uint64_t>(even_share, 1u << 20)));
}

void plan_file_round(ParallelCount& count, std::uint64_t& next, std::uint64_t first, std::uint64_t end,
                     std::size_t chunk_bytes) {
    for (std::size_t worker = 0; worker < count.workers; ++worker) {
        Chunk& chunk = chunk_of(count, worker);
        chunk.from_file = true;
        chunk.stream_end = end;
        chunk.start = std::min(next, end);
        chunk.end = std::min(chunk.start + chunk_bytes, end);
        chunk.first_of_stream = chunk.start == first;
        next = chunk.end;
    }
}

// Counts the file from `first` to `end` round by round. Returns the errno of a failed read, or
// 0 with `lines_end` after the last line counted; `shrunk` when the file ended before `end`.
int count_file(ParallelCount& count, ProgressTicker& ticker, std::uint64_t first, std::uint64_t end,
               std::uint64_t& lines_end, bool& shrunk) {
    std::size_t chunk_bytes = file_chunk_bytes(end - first, count.workers);
    lines_end = first;
    bool runs_on = false;  // the last line counted goes on past lines_end
    for (std::uint64_t next = first; next < end && !shrunk;) {
        plan_file_round(count, next, first, end, chunk_bytes);
        start_round(count);
        finish_round(count, ticker);
        if (table_spill_fault().error) return 0;
        bool file_ended = false;
        for (std::size_t worker = 0; worker < count.workers && !shrunk; ++worker) {
            const Chunk& chunk = chunk_of(count, worker);
            if (count.rows && !take_rows(chunk, *count.rows)) return 0;
            if (chunk.error) return chunk.error;
            if (chunk.key_failed) return fail_key(count, chunk);
            if (chunk.lines_end > lines_end) {
                lines_end = chunk.lines_end;
                runs_on = chunk.runs_on;
            }
            file_ended = file_ended || chunk.file_ended;
            shrunk = chunk.shrunk;
        }
        if (file_ended) break;
    }
    return runs_on && !shrunk ? pass_line_at(count.descriptor, end, lines_end) : 0;
}

// ---- A pipe ------------------------------------------------------------------------------

// The calling thread's side of a pipe: it reads blocks and cuts each after its last LF.
struct PipeReader {
    ByteSource& source;
    std::vector<char> carry;  // the unfinished line after the last block's last LF
    bool last = true;         // false: the line unfinished at the end goes on in the next input
    bool skipping = false;    // the rest of a line that has met a NUL comes first: not kept
    bool at_end = false;
    int error = 0;
};

// Keeps the chunk's bytes after its last LF for the next block (or the next input).
void carry_after_last_lf(PipeReader& pipe, Chunk& chunk) {
    const char* last = static_cast<const char*>(memrchr(chunk.bytes, '\n', chunk.size));
    std::size_t cut = last ? static_cast<std::size_t>(last - chunk.bytes) + 1 : 0;
    pipe.carry.assign(chunk.bytes + cut, chunk.bytes + chunk.size);
    chunk.size = cut;
}

// Reads past the rest of a line whose NUL ended the last block, up to its LF, through the
// chunk's bytes; what follows the LF is carried into the next block.
void skip_rest_of_line(PipeReader& pipe, Chunk& chunk, std::size_t block, ProgressTicker& ticker) {
    reserve_bytes(chunk, block);
    while (pipe.skipping && !pipe.at_end && !pipe.error) {
        std::size_t got = read_block(pipe.source, chunk.bytes, block, ticker, pipe.at_end, pipe.error);
        note_bytes_read(pipe.source, ticker, got);
        const auto* lf = static_cast<const char*>(std::memchr(chunk.bytes, '\n', got));
        if (!lf) continue;
        const char* end = chunk.bytes + got;
        pipe.carry.assign(lf + 1, end);
        pipe.skipping = false;
    }
}

// A block that holds no LF is all one line. When that line has met a NUL, the block ends just
// after its NUL: the line is complete for the count, and the rest of it is skipped. False when
// it has no NUL in the bytes from `searched` on.
bool cut_at_nul(PipeReader& pipe, Chunk& chunk, std::size_t searched) {
    const void* nul = std::memchr(chunk.bytes + searched, '\0', chunk.size - searched);
    if (!nul) return false;
    chunk.size = static_cast<std::size_t>(static_cast<const char*>(nul) - chunk.bytes) + 1;
    pipe.skipping = true;
    return true;
}

// Fills the chunk with at least `block` bytes ending after an LF, or with the rest of the
// stream. A line longer than the block grows the chunk until its LF arrives, unless it has met
// a NUL.
void fill_block(PipeReader& pipe, Chunk& chunk, std::size_t block, ProgressTicker& ticker) {
    chunk.from_file = false;
    chunk.size = 0;
    if (pipe.skipping) skip_rest_of_line(pipe, chunk, block, ticker);
    reserve_bytes(chunk, std::max(block, pipe.carry.size()));
    std::copy(pipe.carry.begin(), pipe.carry.end(), chunk.bytes);
    chunk.size = pipe.carry.size();
    pipe.carry.clear();
    std::size_t searched = 0;
    while (!pipe.at_end && !pipe.error) {
        if (chunk.size == chunk.capacity) reserve_bytes(chunk, chunk.capacity * 2);
        std::size_t got = read_block(pipe.source, chunk.bytes + chunk.size, chunk.capacity - chunk.size, ticker,
                                     pipe.at_end, pipe.error);
        chunk.size += got;
        note_bytes_read(pipe.source, ticker, got);
        if (pipe.at_end && !pipe.error && !pipe.last) carry_after_last_lf(pipe, chunk);
        if (pipe.at_end || pipe.error) break;  // the rest of the stream: nothing is carried
        if (chunk.size < block) continue;
        const char* last = static_cast<const char*>(memrchr(chunk.bytes + searched, '\n', chunk.size - searched));
        if (!last && cut_at_nul(pipe, chunk, searched)) break;
        searched = chunk.size;
        if (!last) continue;
        std::size_t cut = static_cast<std::size_t>(last - chunk.bytes) + 1;
        pipe.carry.assign(chunk.bytes + cut, chunk.bytes + chunk.size);
        chunk.size = cut;
        break;
    }
    chunk.bytes[chunk.size] = '\n';
}

void fill_set(ParallelCount& count, PipeReader& pipe, std::size_t set, std::size_t block, ProgressTicker& ticker) {
    for (std::size_t worker = 0; worker < count.workers; ++worker) {
        Chunk& chunk = count.chunks[set * count.workers + worker];
        chunk.size = 0;
        chunk.from_file = false;
        bool more = !pipe.error && (!pipe.at_end || (pipe.last && !pipe.carry.empty()));
        if (more) fill_block(pipe, chunk, block, ticker);
    }
}

bool set_is_empty(ParallelCount& count, std::size_t set) {
    for (std::size_t worker = 0; worker < count.workers; ++worker) {
        if (count.chunks[set * count.workers + worker].size > 0) return false;
    }
    return true;
}

// Counted lines of the round, taken chunk by chunk in input order; false at the first fault.
bool rows_hold_up(ParallelCount& count) {
    for (std::size_t worker = 0; count.rows && worker < count.workers; ++worker) {
        if (!take_rows(chunk_of(count, worker), *count.rows)) return false;
    }
    return true;
}

// Reads the next set of blocks while the workers count the current one.
int count_pipe(ParallelCount& count, PipeReader& pipe, ProgressTicker& ticker, std::size_t block) {
    fill_set(count, pipe, 0, block, ticker);
    count.current_set = 0;
    while (!set_is_empty(count, count.current_set)) {
        start_round(count);
        std::size_t next = 1 - count.current_set;
        if (!count.threads.empty()) fill_set(count, pipe, next, block, ticker);
        finish_round(count, ticker);
        if (!rows_hold_up(count) || table_spill_fault().error) return 0;
        if (int failed = key_failure_of_round(count)) return failed;
        if (count.threads.empty()) fill_set(count, pipe, next, block, ticker);
        count.current_set = next;
    }
    return pipe.error;
}

// The rest of a pipe, from the unfinished line the calling thread stopped in.
int read_rest_of_pipe(ByteSource& source, bool fold, ProgressTicker& ticker, std::size_t threads,
                      std::vector<char>& unfinished, const InputSeam& seam, RowTally* rows = nullptr,
                      CountedTextReader read_row = nullptr, LineKeying* keying = nullptr) {
    PipeReader pipe{source, std::move(unfinished), seam.last, seam.skipping && *seam.skipping, false, 0};
    std::size_t block = std::clamp<std::size_t>(parallel_tuning.chunk_bytes, 1, largest_chunk_bytes);
    ParallelCount count;
    count.fold = fold;
    count.rows = rows;
    count.read_row = read_row;
    count.keying = keying;
    count.lines_before = count_table.total;
    start_workers(count, threads);
    int error = count_pipe(count, pipe, ticker, block);
    stop_workers(count);
    if (!seam.last) *seam.carry = std::move(pipe.carry);
    if (!seam.last && seam.skipping) *seam.skipping = pipe.skipping;
    return error;
}

ParallelOutcome read_file(std::FILE* stream, bool fold, ProgressTicker& ticker, std::size_t threads, int& error,
                          std::uint64_t through, RowTally* rows = nullptr, CountedTextReader read_row = nullptr,
                          LineKeying* keying = nullptr) {
    int descriptor = fileno(stream);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return ParallelOutcome::declined;
    off_t offset = lseek(descriptor, 0, SEEK_CUR);
    if (offset < 0) return ParallelOutcome::declined;
    auto first = static_cast<std::uint64_t>(offset);
    auto end = std::min(static_cast<std::uint64_t>(status.st_size), through);
    if (end <= first || end - first < parallel_tuning.least_parallel_bytes) return ParallelOutcome::declined;
    ParallelCount count;
    count.fold = fold;
    count.rows = rows;
    count.read_row = read_row;
    count.keying = keying;
    count.descriptor = descriptor;
    count.bytes_before = ticker.figures.bytes_read;
    start_workers(count, threads);
    std::uint64_t lines_end = first;
    bool shrunk = false;
    error = count_file(count, ticker, first, end, lines_end, shrunk);
    stop_workers(count);
    if (error || shrunk || (rows && rows->fault != RowFault::none) || table_spill_fault().error)
        return ParallelOutcome::finished;
    if (fseeko(stream, static_cast<off_t>(lines_end), SEEK_SET) != 0) {
        error = errno;
        return ParallelOutcome::finished;
    }
    return ParallelOutcome::continues;
}

}  // namespace

ParallelOutcome read_file_in_parallel(std::FILE* stream, bool fold, ProgressTicker& ticker, std::size_t threads,
                                      int& error, LineKeying* keying, std::uint64_t through) {
    error = 0;
    try {
        return read_file(stream, fold, ticker, threads, error, through, nullptr, nullptr, keying);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}

int read_pipe_in_parallel(ByteSource& source, bool fold, ProgressTicker& ticker, std::size_t threads,
                          std::vector<char>& unfinished, const InputSeam& seam, LineKeying* keying) {
    try {
        return read_rest_of_pipe(source, fold, ticker, threads, unfinished, seam, nullptr, nullptr, keying);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}

ParallelOutcome read_counted_file_in_parallel(std::FILE* stream, bool fold, CountedTextReader read,
                                              std::size_t threads, RowTally& tally, int& error) {
    error = 0;
    ProgressTicker no_progress;
    try {
        return read_file(stream, fold, no_progress, threads, error, UINT64_MAX, &tally, read);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}

int read_counted_pipe_in_parallel(std::FILE* stream, bool fold, CountedTextReader read, std::size_t threads,
                                  std::vector<char>& unfinished, RowTally& tally) {
    ProgressTicker no_progress;
    try {
        ByteSource source = stream_source(stream, false);
        return read_rest_of_pipe(source, fold, no_progress, threads, unfinished, InputSeam{}, &tally, read);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}
