// Reading a stream into the table: the line scanner and the read loop.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "count/engine/count_table.h"
#include "count/engine/line_scan.h"
#include "count/engine/parallel_reader.h"
#include "count/engine/table_internals.h"
#include "count/engine/engine.h"

namespace {

// Counts every complete line in the buffer (and at the end of the stream the last one, which
// may lack its LF). The batch is empty afterwards, since the buffer is about to move.
template <bool fold>
void count_buffered_lines(ReadBuffer& buffer, LineBatch& batch, bool at_end) {
    while (buffer.start < buffer.end) {
        const char* begin = buffer.bytes + buffer.start;
        ScannedLine line;
        if (!scan_line<fold>(begin, buffer.bytes + buffer.end, at_end, line)) break;
        queue_line(batch, begin, line.key_length, line.hash);
        buffer.start += line.raw_length;
    }
    count_batch(batch);
}

}  // namespace

// Moves the unfinished line to the front, doubling the buffer when it fills the whole of it.
void make_room(ReadBuffer& buffer) {
    if (buffer.start > 0) {
        std::memmove(buffer.bytes, buffer.bytes + buffer.start, buffer.end - buffer.start);
        buffer.end -= buffer.start;
        buffer.start = 0;
    }
    if (buffer.end < buffer.capacity) return;
    if (buffer.capacity > SIZE_MAX / 2) exit_out_of_memory();
    char* grown = static_cast<char*>(std::realloc(buffer.bytes, buffer.capacity * 2 + 1));
    if (!grown) exit_out_of_memory();
    buffer.bytes = grown;
    buffer.capacity *= 2;
}

bool is_regular_file(int descriptor) {
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

// Reads up to `wanted` bytes. Without a hook, or from a regular file, stdio reads as much as it
// can. With a hook, a pipe or terminal is read straight through its descriptor after waiting for
// it with the hook called meanwhile, so whatever has arrived is counted and the hook keeps being
// called however slowly the bytes come; the stream has had nothing read through stdio before.
std::size_t read_block(std::FILE* stream, char* into, std::size_t wanted, ProgressTicker& ticker,
                       bool follow_descriptor, bool& at_end, int& error) {
    if (!follow_descriptor) {
        errno = 0;
        std::size_t got = std::fread(into, 1, wanted, stream);
        at_end = got < wanted;
        if (at_end && std::ferror(stream)) error = errno ? errno : EIO;
        return got;
    }
    int descriptor = fileno(stream);
    for (;;) {
        wait_readable(ticker, descriptor);
        ssize_t got = read(descriptor, into, wanted);
        if (got > 0) return static_cast<std::size_t>(got);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        at_end = true;
        if (got < 0) error = errno;
        return 0;
    }
}

// Under a limit on the address space (ulimit -v) the count stays on this thread: every thread
// that allocates gets a malloc arena of its own, and each reserves 64 MB of address space, so
// helpers would run out of room where one thread would not.
bool address_space_limited() {
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
}

int read_lines(std::FILE* stream, bool fold, std::size_t buffer_size) {
    static const ProgressHook no_hook;
    return read_lines(stream, fold, no_hook, buffer_size);
}

namespace {

// Where the sequential loop stops early, to hand a long pipe on to the helpers.
struct HandOver {
    std::uint64_t after_bytes = UINT64_MAX;  // bytes read before it stops
    bool happened = false;
    std::vector<char> unfinished;            // the bytes after the last LF counted
};

// The sequential read loop: one buffer, refilled and counted until the end of the stream.
int read_sequentially(std::FILE* stream, bool fold, ProgressTicker& ticker, bool follow_descriptor,
                      std::size_t buffer_size, HandOver& hand_over) {
    ReadBuffer buffer;
    buffer.capacity = std::clamp<std::size_t>(buffer_size, 1, SIZE_MAX / 4);
    buffer.bytes = static_cast<char*>(std::malloc(buffer.capacity + 1));
    if (!buffer.bytes) exit_out_of_memory();
    LineBatch batch;
    batch.fold = fold;
    int error = 0;
    for (bool at_end = false; !at_end && !error;) {
        make_room(buffer);
        std::size_t got = read_block(stream, buffer.bytes + buffer.end, buffer.capacity - buffer.end, ticker,
                                     follow_descriptor, at_end, error);
        buffer.end += got;
        buffer.bytes[buffer.end] = '\n';
        if (fold) count_buffered_lines<true>(buffer, batch, at_end);
        else count_buffered_lines<false>(buffer, batch, at_end);
        ticker.figures.bytes_read += got;
        ticker.figures.lines = count_table.total;
        ticker.figures.distinct = count_table.distinct;
        tick_progress(ticker);
        if (!at_end && !error && ticker.figures.bytes_read >= hand_over.after_bytes) {
            hand_over.happened = true;
            hand_over.unfinished.assign(buffer.bytes + buffer.start, buffer.bytes + buffer.end);
            break;
        }
    }
    std::free(buffer.bytes);
    return error;
}

}  // namespace

int read_lines(std::FILE* stream, bool fold, const ProgressHook& progress, std::size_t buffer_size) {
    ProgressTicker ticker;
    bool follow_descriptor = false;
    if (progress) {
        std::uint64_t bytes_total = bytes_left_in_file(fileno(stream));
        ticker = start_progress(progress, bytes_total);
        follow_descriptor = bytes_total == 0 && !is_regular_file(fileno(stream));
    }
    std::size_t threads = engine_thread_count();
    HandOver hand_over;
    if (threads > 1 && fileno(stream) >= 0 && !address_space_limited()) {
        int error = 0;
        switch (read_file_in_parallel(stream, fold, ticker, threads, error)) {
            case ParallelOutcome::finished: return error;
            case ParallelOutcome::continues: break;
            case ParallelOutcome::declined:
                if (!is_regular_file(fileno(stream))) hand_over.after_bytes = parallel_tuning.least_parallel_bytes;
                break;
        }
    }
    int error = read_sequentially(stream, fold, ticker, follow_descriptor, buffer_size, hand_over);
    if (!hand_over.happened) return error;
    return read_pipe_in_parallel(stream, fold, ticker, follow_descriptor, threads, hand_over.unfinished);
}
