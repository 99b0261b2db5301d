// Reading a stream into the table: the line scanner and the read loop.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "count/engine/count_table.h"
#include "count/engine/line_keying.h"
#include "count/engine/line_scan.h"
#include "count/engine/parallel_reader.h"
#include "count/engine/table_internals.h"
#include "count/engine/engine.h"

namespace {

// Counts every complete line in the buffer (and at the end of the stream the last one, which
// may lack its LF). A line that has met a NUL is counted at once, and `skipping` passes over
// the rest of it as it comes, so a run of NULs is never buffered. The batch is empty
// afterwards, since the buffer is about to move.
template <bool fold>
void count_buffered_lines(ReadBuffer& buffer, LineBatch& batch, bool at_end, bool& skipping) {
    if (skipping && !skip_to_line_end(buffer)) return;
    skipping = false;
    while (buffer.start < buffer.end) {
        const char* begin = buffer.bytes + buffer.start;
        ScannedLine line;
        if (!scan_line<fold>(begin, buffer.bytes + buffer.end, at_end, line)) break;
        queue_line(batch, begin, line.key_length, line.hash);
        buffer.start += line.raw_length;
        if (line.runs_on) {
            skipping = true;
            break;
        }
    }
    count_batch(batch);
}

}  // namespace

bool skip_to_line_end(ReadBuffer& buffer) {
    const void* lf = std::memchr(buffer.bytes + buffer.start, '\n', buffer.end - buffer.start);
    if (!lf) {
        buffer.start = buffer.end;
        return false;
    }
    buffer.start = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer.bytes) + 1;
    return true;
}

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

ShrinkWatch watch_for_shrinking(std::FILE* stream) {
    ShrinkWatch watch;
    int descriptor = fileno(stream);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return watch;
    off_t offset = lseek(descriptor, 0, SEEK_CUR);
    if (offset < 0) return watch;
    watch.descriptor = descriptor;
    watch.read_to = static_cast<std::uint64_t>(offset);
    watch.size = static_cast<std::uint64_t>(status.st_size);
    return watch;
}

// The size is looked at after the read: a truncation makes the file shorter before it zeroes
// the bytes cut off, so zeros read in their place are always past the size seen then.
std::size_t bytes_to_keep(ShrinkWatch& watch, std::size_t got, bool at_end, bool& shrunk) {
    std::uint64_t before = watch.read_to;
    watch.read_to += got;
    struct stat status {};
    if (watch.descriptor < 0 || fstat(watch.descriptor, &status) != 0) return got;
    auto size_now = static_cast<std::uint64_t>(status.st_size);
    if (size_now < watch.read_to) {
        shrunk = true;
        return size_now > before ? static_cast<std::size_t>(size_now - before) : 0;
    }
    shrunk = at_end && watch.read_to < watch.size;
    return got;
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

// The sequential read loop: one buffer, refilled and counted until the end of the stream. A
// regular file that shrinks under the count ends where the reads found it ending, and the
// bytes after its last LF, the cut-off start of a line, are not counted.
int read_sequentially(std::FILE* stream, bool fold, ProgressTicker& ticker, bool follow_descriptor,
                      std::size_t buffer_size, HandOver& hand_over, LineKeying* keying) {
    ShrinkWatch watch = watch_for_shrinking(stream);
    ReadBuffer buffer;
    buffer.capacity = std::clamp<std::size_t>(buffer_size, 1, SIZE_MAX / 4);
    buffer.bytes = static_cast<char*>(std::malloc(buffer.capacity + 1));
    if (!buffer.bytes) exit_out_of_memory();
    LineBatch batch;
    batch.fold = fold;
    bool skipping = false;
    std::optional<KeyedBatch> keyed;
    if (keying) keyed.emplace().batch.fold = fold;
    int error = 0;
    for (bool at_end = false; !at_end && !error;) {
        make_room(buffer);
        std::size_t got = read_block(stream, buffer.bytes + buffer.end, buffer.capacity - buffer.end, ticker,
                                     follow_descriptor, at_end, error);
        bool shrunk = false;
        got = bytes_to_keep(watch, got, at_end, shrunk);
        at_end = at_end || shrunk;
        buffer.end += got;
        buffer.bytes[buffer.end] = '\n';
        bool last_line_counts = at_end && !shrunk;
        if (keying) {
            if (!count_buffered_keys(buffer, *keyed, last_line_counts, skipping, *keying)) error = key_failed;
        } else if (fold) {
            count_buffered_lines<true>(buffer, batch, last_line_counts, skipping);
        } else {
            count_buffered_lines<false>(buffer, batch, last_line_counts, skipping);
        }
        ticker.figures.bytes_read += got;
        ticker.figures.lines = count_table.total;
        ticker.figures.distinct = count_table.distinct;
        tick_progress(ticker);
        if (!at_end && !error && !skipping && ticker.figures.bytes_read >= hand_over.after_bytes) {
            hand_over.happened = true;
            hand_over.unfinished.assign(buffer.bytes + buffer.start, buffer.bytes + buffer.end);
            break;
        }
    }
    std::free(buffer.bytes);
    return error;
}

// Reads the whole stream: on the helpers when it is a large file or a long pipe, else here.
// Without `keying` lines are counted whole.
int read_stream(std::FILE* stream, bool fold, const ProgressHook& progress, std::size_t buffer_size,
                LineKeying* keying) {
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
        switch (read_file_in_parallel(stream, fold, ticker, threads, error, keying)) {
            case ParallelOutcome::finished: return error;
            case ParallelOutcome::continues: break;
            case ParallelOutcome::declined:
                if (!is_regular_file(fileno(stream))) hand_over.after_bytes = parallel_tuning.least_parallel_bytes;
                break;
        }
    }
    int error = read_sequentially(stream, fold, ticker, follow_descriptor, buffer_size, hand_over, keying);
    if (!hand_over.happened) return error;
    return read_pipe_in_parallel(stream, fold, ticker, follow_descriptor, threads, hand_over.unfinished, keying);
}

}  // namespace

int read_lines(std::FILE* stream, bool fold, const ProgressHook& progress, std::size_t buffer_size) {
    return read_stream(stream, fold, progress, buffer_size, nullptr);
}

int read_keyed_lines(std::FILE* stream, bool fold, const KeyRecipe& recipe, const ProgressHook& progress,
                     std::string& failure) {
    if (!recipe_changes_lines(recipe)) return read_lines(stream, fold, progress);
    LineKeying keying{&recipe, {}};
    int error = read_stream(stream, fold, progress, read_buffer_size, &keying);
    failure = std::move(keying.failure);
    return error;
}
