// Reading lines that carry a count: read in large blocks and counted straight from the block,
// on this thread, or on the helpers for a large file or the rest of a long pipe.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "count/engine/parallel_reader.h"
#include "count/engine/table_internals.h"

namespace {

// No stdio call and no copy per line; the buffer grows only to hold a line longer than itself.
constexpr std::size_t counted_block_size = std::size_t{1} << 20;

// Lines go to the table in batches, as plain lines do, so the lookups of a large table overlap
// their cache misses. The batch points into the buffer: it is counted before the buffer moves.
struct CountedState {
    ReadBuffer buffer;
    LineBatch batch;
    CountedTextReader read = nullptr;
    RowTally& tally;          // its total is the table's once the batch is counted
    std::size_t threads = 1;  // the engine's; with one, every line is counted on this thread
};

bool stop_at(RowTally& tally, RowFault fault) {
    tally.fault = fault;
    return false;
}

bool queue_counted(CountedState& state, const CountedText& counted) {
    RowTally& tally = state.tally;
    if (counted.count > UINT64_MAX - tally.total) return stop_at(tally, RowFault::past_64_bits);
    tally.total += counted.count;
    // A counted text holds no NUL: it is its whole key.
    queue_line(state.batch, counted.text, counted.length, key_hash(counted.text, counted.length, state.batch.fold),
               counted.count);
    return true;
}

// Counts every complete line in the buffer, and at the end of the input the last one, which
// may lack its LF. An unfinished line that holds a NUL is refused without waiting for the rest
// of it, which is never buffered.
bool count_buffered_lines(CountedState& state, bool at_end) {
    ReadBuffer& buffer = state.buffer;
    bool counted_all = true;
    while (counted_all && buffer.start < buffer.end) {
        char* begin = buffer.bytes + buffer.start;
        std::size_t available = buffer.end - buffer.start;
        const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', available));
        if (!lf && !at_end && !std::memchr(begin, '\0', available)) break;
        std::size_t length = lf ? static_cast<std::size_t>(lf - begin) : available;
        ++state.tally.rows;
        CountedText counted;
        if (!state.read(begin, length, counted)) counted_all = stop_at(state.tally, RowFault::not_a_row);
        else counted_all = queue_counted(state, counted);
        buffer.start += length + (lf ? 1 : 0);
    }
    count_batch(state.batch);
    return counted_all;
}

// The rest of a pipe, from the unfinished line in the buffer on, read by the helpers.
int read_rest_on_helpers(std::FILE* stream, CountedState& state) {
    const ReadBuffer& buffer = state.buffer;
    std::vector<char> unfinished(buffer.bytes + buffer.start, buffer.bytes + buffer.end);
    return read_counted_pipe_in_parallel(stream, state.batch.fold, state.read, state.threads, unfinished,
                                         state.tally);
}

// Reads the stream in blocks and counts their lines; a stream that is no regular file goes on
// to the helpers once it has brought `hand_over_after` bytes. A regular file that shrinks under
// the count ends where the reads found it ending, and the bytes after its last LF, the cut-off
// start of a line, are left out.
int read_sequentially(std::FILE* stream, CountedState& state, std::uint64_t hand_over_after) {
    ReadBuffer& buffer = state.buffer;
    ShrinkWatch watch = watch_for_shrinking(stream);
    std::uint64_t bytes_read = 0;
    for (bool at_end = false; !at_end;) {
        make_room(buffer);
        std::size_t wanted = buffer.capacity - buffer.end;
        errno = 0;
        std::size_t got = std::fread(buffer.bytes + buffer.end, 1, wanted, stream);
        at_end = got < wanted;
        if (at_end && std::ferror(stream)) return errno ? errno : EIO;
        bool shrunk = false;
        got = bytes_to_keep(watch, got, at_end, shrunk);
        at_end = at_end || shrunk;
        buffer.end += got;
        bytes_read += got;
        if (!count_buffered_lines(state, at_end && !shrunk)) return 0;
        spill_if_over_budget(state.batch.fold, nullptr);
        if (table_spill_fault().error) return 0;
        if (!at_end && bytes_read >= hand_over_after) return read_rest_on_helpers(stream, state);
    }
    return 0;
}

// A large regular file is read by the helpers (and what it gained meanwhile on this thread);
// a small one on this thread, as is the start of a pipe.
int read_counted_stream(std::FILE* stream, CountedState& state) {
    std::uint64_t hand_over_after = UINT64_MAX;
    if (state.threads > 1 && fileno(stream) >= 0) {
        int error = 0;
        ParallelOutcome outcome = read_counted_file_in_parallel(stream, state.batch.fold, state.read, state.threads,
                                                                state.tally, error);
        if (outcome == ParallelOutcome::declined) {
            if (!is_regular_file(fileno(stream))) hand_over_after = parallel_tuning.least_parallel_bytes;
        } else if (error || state.tally.fault != RowFault::none || outcome == ParallelOutcome::finished) {
            return error;
        }
    }
    return read_sequentially(stream, state, hand_over_after);
}

}  // namespace

int read_counted_lines(std::FILE* stream, bool fold, CountedTextReader read, RowTally& tally) {
    tally.total = count_table.total;
    CountedState state{ReadBuffer{}, LineBatch{}, read, tally};
    state.batch.fold = fold;
    state.threads = engine_thread_count();
    state.buffer.capacity = counted_block_size;
    state.buffer.bytes = static_cast<char*>(std::malloc(state.buffer.capacity + 1));
    if (!state.buffer.bytes) exit_out_of_memory();
    int error = read_counted_stream(stream, state);
    std::free(state.buffer.bytes);
    return error;
}
