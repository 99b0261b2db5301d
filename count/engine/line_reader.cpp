// Reading a stream into the table: the line scanner and the read loop.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "count/engine/count_table.h"
#include "count/engine/decoded_input.h"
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
        line.searched = buffer.searched;
        if (!scan_line<fold>(begin, buffer.bytes + buffer.end, at_end, line)) {
            buffer.searched = line.searched;
            break;
        }
        queue_line(batch, begin, line.key_length, line.hash);
        buffer.start += line.raw_length;
        buffer.searched = 0;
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
    advise_huge_pages(grown, buffer.capacity * 2 + 1);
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

// Reads up to `wanted` bytes. The bytes read before to tell the stream's format come first. A
// compressed source gives its decoded bytes, calling the hook while it waits for them. Without
// a hook, or from a regular file, stdio reads as much as it can. With a hook, a pipe or
// terminal is read straight through its descriptor after waiting for it with the hook called
// meanwhile, so whatever has arrived is counted and the hook keeps being called however slowly
// the bytes come; the stream has had nothing read through stdio before.
std::size_t read_block(ByteSource& source, char* into, std::size_t wanted, ProgressTicker& ticker, bool& at_end,
                       int& error) {
    if (source.prefix_at < source.prefix.size()) {
        std::size_t taken = std::min(wanted, source.prefix.size() - source.prefix_at);
        std::memcpy(into, source.prefix.data() + source.prefix_at, taken);
        source.prefix_at += taken;
        return taken;
    }
    if (source.decoded) {
        auto tick = [&] {
            note_bytes_read(source, ticker, 0);
            tick_progress(ticker);
        };
        std::size_t got = read_decoded(*source.decoded, into, wanted, at_end, source.damage,
                                       ticker.hook ? std::function<void()>(tick) : std::function<void()>());
        if (got == 0 && !at_end) error = decode_failed;
        return got;
    }
    std::FILE* stream = source.stream;
    if (!source.follow_descriptor) {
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

void note_bytes_read(const ByteSource& source, ProgressTicker& ticker, std::size_t got) {
    if (source.decoded) ticker.figures.bytes_read = source.bytes_before + compressed_bytes_read(*source.decoded);
    else ticker.figures.bytes_read += got;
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

// Starts the buffer with the line carried over from the inputs before.
void start_buffer(ReadBuffer& buffer, std::size_t buffer_size, const InputSeam& seam) {
    std::size_t carried = seam.carry ? seam.carry->size() : 0;
    buffer.capacity = std::clamp<std::size_t>(std::max(buffer_size, carried), 1, SIZE_MAX / 4);
    buffer.bytes = static_cast<char*>(std::malloc(buffer.capacity + 1));
    if (!buffer.bytes) exit_out_of_memory();
    if (carried) std::memcpy(buffer.bytes, seam.carry->data(), carried);
    buffer.end = carried;
}

// The sequential read loop: one buffer, refilled and counted until the end of the source. A
// regular file that shrinks under the count ends where the reads found it ending, and the
// bytes after its last LF, the cut-off start of a line, are not counted. Before the last input,
// the unfinished line at its end is carried over instead of counted.
int read_sequentially(ByteSource& source, bool fold, ProgressTicker& ticker, std::size_t buffer_size,
                      HandOver& hand_over, LineKeying* keying, const InputSeam& seam) {
    ShrinkWatch watch;
    if (!source.decoded && source.prefix.empty()) watch = watch_for_shrinking(source.stream);
    ReadBuffer buffer;
    start_buffer(buffer, buffer_size, seam);
    LineBatch batch;
    batch.fold = fold;
    bool skipping = seam.skipping && *seam.skipping;
    std::optional<KeyedBatch> keyed;
    if (keying) keyed.emplace().batch.fold = fold;
    int error = 0;
    std::uint64_t read_here = 0;
    for (bool at_end = false; !at_end && !error;) {
        make_room(buffer);
        std::size_t got = read_block(source, buffer.bytes + buffer.end, buffer.capacity - buffer.end, ticker, at_end,
                                     error);
        bool shrunk = false;
        got = bytes_to_keep(watch, got, at_end, shrunk);
        at_end = at_end || shrunk;
        buffer.end += got;
        buffer.bytes[buffer.end] = '\n';
        bool last_line_counts = at_end && !shrunk && seam.last;
        if (keying) {
            if (!count_buffered_keys(buffer, *keyed, last_line_counts, skipping, *keying)) error = key_failed;
        } else if (fold) {
            count_buffered_lines<true>(buffer, batch, last_line_counts, skipping);
        } else {
            count_buffered_lines<false>(buffer, batch, last_line_counts, skipping);
        }
        spill_if_over_budget(fold);
        read_here += got;
        note_bytes_read(source, ticker, got);
        ticker.figures.lines = count_table.total;
        ticker.figures.distinct = count_table.distinct;
        ticker.figures.written_out = table_written_bytes();
        tick_progress(ticker);
        if (table_spill_fault().error) break;
        if (!at_end && !error && !skipping && read_here >= hand_over.after_bytes) {
            hand_over.happened = true;
            hand_over.unfinished.assign(buffer.bytes + buffer.start, buffer.bytes + buffer.end);
            break;
        }
    }
    if (!seam.last && !hand_over.happened) {
        seam.carry->assign(buffer.bytes + buffer.start, buffer.bytes + buffer.end);
        if (seam.skipping) *seam.skipping = skipping;
    }
    std::free(buffer.bytes);
    return error;
}

// Counts the one line in `carry`, which ends in its LF.
int count_carried_line(std::vector<char>& carry, bool fold, LineKeying* keying) {
    ReadBuffer buffer;
    buffer.end = carry.size();
    carry.push_back('\n');  // past the end, as the line scan expects of a read buffer
    buffer.bytes = carry.data();
    int error = 0;
    bool skipping = false;
    if (keying) {
        KeyedBatch keyed;
        keyed.batch.fold = fold;
        if (!count_buffered_keys(buffer, keyed, false, skipping, *keying)) error = key_failed;
    } else {
        LineBatch batch;
        batch.fold = fold;
        if (fold) count_buffered_lines<true>(buffer, batch, false, skipping);
        else count_buffered_lines<false>(buffer, batch, false, skipping);
    }
    carry.clear();
    return error;
}

// Reads a plain regular file on from its offset through its first LF, onto the line carried
// over from the inputs before, and counts that line (or, when that line has been counted at
// its NUL already, passes over the bytes). The offset is left after the LF; a file with no LF
// is all carried over.
int finish_carried_line(std::FILE* stream, bool fold, ProgressTicker& ticker, const InputSeam& seam,
                        LineKeying* keying) {
    int descriptor = fileno(stream);
    off_t offset = lseek(descriptor, 0, SEEK_CUR);
    if (offset < 0) return errno;
    bool skipping = seam.skipping && *seam.skipping;
    std::vector<char>& carry = *seam.carry;
    char block[65536];
    bool ended = false;
    while (!ended) {
        ssize_t got = pread(descriptor, block, sizeof block, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        const void* lf = std::memchr(block, '\n', static_cast<std::size_t>(got));
        auto taken = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block) + 1 : static_cast<std::size_t>(got);
        if (!skipping) carry.insert(carry.end(), block, block + taken);
        offset += static_cast<off_t>(taken);
        ticker.figures.bytes_read += taken;
        ended = lf != nullptr;
    }
    if (lseek(descriptor, offset, SEEK_SET) < 0) return errno;
    if (!ended) return 0;
    if (seam.skipping) *seam.skipping = false;
    return skipping ? 0 : count_carried_line(carry, fold, keying);
}

// Where a later input's complete lines end: after the last LF of the file, so the line after it
// is carried over to the next input instead of counted.
std::uint64_t after_last_lf(int descriptor, std::uint64_t from) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return from;
    char block[65536];
    for (auto end = static_cast<std::uint64_t>(status.st_size); end > from;) {
        std::uint64_t begin = end - std::min<std::uint64_t>(end - from, sizeof block);
        ssize_t got = pread(descriptor, block, static_cast<std::size_t>(end - begin), static_cast<off_t>(begin));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return from;
        const void* lf = memrchr(block, '\n', static_cast<std::size_t>(got));
        if (lf) return begin + static_cast<std::uint64_t>(static_cast<const char*>(lf) - block) + 1;
        end = begin;
    }
    return from;
}

bool continues_a_line(const InputSeam& seam) {
    return carries_a_line(seam) || (seam.skipping && *seam.skipping);
}

// A plain regular file on the helpers, when it is large enough: `declined` leaves it to the
// sequential reader, `continues` has the stream after the last line they counted.
ParallelOutcome read_plain_file(ByteSource& source, bool fold, ProgressTicker& ticker, std::size_t threads,
                                const InputSeam& seam, LineKeying* keying, int& error) {
    std::FILE* stream = source.stream;
    if (!seam.last || continues_a_line(seam)) {
        if (!is_regular_file(fileno(stream))) return ParallelOutcome::declined;
        if (continues_a_line(seam) && (error = finish_carried_line(stream, fold, ticker, seam, keying)))
            return ParallelOutcome::finished;
        if (continues_a_line(seam)) return ParallelOutcome::declined;  // no LF: all of it carried over
    }
    std::uint64_t through = UINT64_MAX;
    if (!seam.last) {
        off_t offset = lseek(fileno(stream), 0, SEEK_CUR);
        through = after_last_lf(fileno(stream), offset < 0 ? 0 : static_cast<std::uint64_t>(offset));
    }
    return read_file_in_parallel(stream, fold, ticker, threads, error, keying, through);
}

}  // namespace

int read_source(ByteSource& source, bool fold, ProgressTicker& ticker, std::size_t buffer_size,
                const InputSeam& seam, LineKeying* keying) {
    std::size_t threads = engine_thread_count();
    bool helpers = threads > 1;
    bool plain = !source.decoded && source.prefix.empty();
    source.bytes_before = ticker.figures.bytes_read;
    HandOver hand_over;
    if (helpers && plain && fileno(source.stream) >= 0) {
        int error = 0;
        switch (read_plain_file(source, fold, ticker, threads, seam, keying, error)) {
            case ParallelOutcome::finished: return error;
            case ParallelOutcome::continues: break;
            case ParallelOutcome::declined:
                if (!is_regular_file(fileno(source.stream))) hand_over.after_bytes = parallel_tuning.least_parallel_bytes;
                break;
        }
    } else if (helpers) {
        hand_over.after_bytes = parallel_tuning.least_parallel_bytes;  // a pipe's way, also from a file
    }
    int error = read_sequentially(source, fold, ticker, buffer_size, hand_over, keying, seam);
    if (!hand_over.happened) return error;
    return read_pipe_in_parallel(source, fold, ticker, threads, hand_over.unfinished, seam, keying);
}

namespace {

// Reads the whole stream, alone: on the helpers when it is a large file or a long pipe, else
// here. Without `keying` lines are counted whole.
int read_stream(std::FILE* stream, bool fold, const ProgressHook& progress, std::size_t buffer_size,
                LineKeying* keying) {
    ensure_lookups();
    ProgressTicker ticker;
    bool follow_descriptor = false;
    if (progress) {
        std::uint64_t bytes_total = bytes_left_in_file(fileno(stream));
        ticker = start_progress(progress, bytes_total);
        follow_descriptor = bytes_total == 0 && !is_regular_file(fileno(stream));
    }
    ByteSource source = stream_source(stream, follow_descriptor);
    return read_source(source, fold, ticker, buffer_size, InputSeam{}, keying);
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
