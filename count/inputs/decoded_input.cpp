// The decoding thread and the blocks it hands to the reading thread.
#include "count/inputs/decoded_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "count/inputs/stream_decoder.h"

// Turns compressed bytes from a descriptor into decoded blocks that the caller copies out.
// guess_descriptor_format picks the format, then start_decoding sets up the shared state and tries
// to start a thread. That thread fills blocks and queues them under a mutex, while read_decoded
// drains one block at a time. Without a thread, next_block does the same decoding on the reading
// thread and passes its result through the same queue. A failure is reported only after the blocks
// decoded before it have been read.
DecodeTuning decode_tuning;

namespace {

struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

}  // namespace

struct DecodedInput {
    // the decoding side
    int descriptor = -1;
    StreamDecoder decoder;
    std::vector<unsigned char> pending;  // compressed bytes read and not consumed yet
    std::size_t pending_start = 0;
    bool input_ended = false;
    // Counts what has left the descriptor, not what the decoder has consumed. It is atomic because
    // the reading side may ask for it while the decoding thread adds to it, without the mutex.
    std::atomic<std::uint64_t> compressed_read{0};

    // the hand-over
    std::mutex mutex;
    std::condition_variable filled;
    // Signalled when a ready block is taken or quit is set, the two things run_decoder waits for.
    std::condition_variable emptied;
    std::deque<Block> ready;
    std::vector<Block> spare;
    bool finished = false;  // no block follows the ready ones
    std::string error;
    bool quit = false;

    // the reading side
    Block current;
    std::size_t current_at = 0;
    std::thread thread;
    bool threaded = false;
};

namespace {

// ---- Decoding ------------------------------------------------------------------------------

// Reads more compressed bytes behind those not consumed yet. False with `error` on a failure.
bool read_more(DecodedInput& input, std::string& error) {
    // Drops the consumed front so the buffer does not grow with the input: with 100 bytes pending
    // and 90 consumed, the last 10 move to the front and the read lands at index 10.
    input.pending.erase(input.pending.begin(), input.pending.begin() + static_cast<std::ptrdiff_t>(input.pending_start));
    input.pending_start = 0;
    std::size_t kept = input.pending.size();
    // At least one byte is asked for, since a read of zero bytes returns 0 and would be taken for
    // the end of the input.
    std::size_t wanted = std::max<std::size_t>(decode_tuning.read_bytes, 1);
    input.pending.resize(kept + wanted);
    for (;;) {
        ssize_t got = read(input.descriptor, input.pending.data() + kept, wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            input.pending.resize(kept);
            error = std::strerror(errno);
            return false;
        }
        input.pending.resize(kept + static_cast<std::size_t>(got));
        input.compressed_read += static_cast<std::uint64_t>(got);
        input.input_ended = got == 0;
        return true;
    }
}

void reserve_block(Block& block) {
    // A block without capacity would make decode_block return at once with no progress, again and
    // again.
    std::size_t wanted = std::max<std::size_t>(decode_tuning.block_bytes, 1);
    if (block.capacity < wanted) {
        block.bytes.reset(new char[wanted]);
        block.capacity = wanted;
    }
    block.size = 0;
}

// Fills the block with decoded bytes, or with the rest of the input (`done`). False with
// `error` when the input is damaged or cannot be read.
bool decode_block(DecodedInput& input, Block& block, bool& done, std::string& error) {
    reserve_block(block);
    while (block.size < block.capacity) {
        std::size_t left = input.pending.size() - input.pending_start;
        DecodeStep step = decode_bytes(input.decoder, input.pending.data() + input.pending_start, left,
                                       input.input_ended, reinterpret_cast<unsigned char*>(block.bytes.get()) + block.size,
                                       block.capacity - block.size);
        input.pending_start += step.consumed;
        block.size += step.produced;
        if (step.status == DecodeStatus::failed) {
            error = input.decoder.error;
            return false;
        }
        if (step.status == DecodeStatus::finished) {
            done = true;
            return true;
        }
        // More input is read only when the decoder moved neither side. Bytes still pending, or
        // output it still holds, are used up first.
        bool needs_input = step.consumed == 0 && step.produced == 0;
        if (needs_input && !read_more(input, error)) return false;
    }
    return true;
}

// Hands the block over, or ends the input with the failure or its end.
void hand_over(DecodedInput& input, Block&& block, bool ok, bool done, std::string error) {
    std::lock_guard lock(input.mutex);
    // A call can meet the end or a failure before producing a byte. Its empty block goes to the
    // spares, so each ready block holds at least one byte.
    if (block.size > 0) input.ready.push_back(std::move(block));
    else if (block.capacity > 0) input.spare.push_back(std::move(block));
    // read_decoded tells a failure from a normal end by whether this text is empty, so a failure
    // must carry some text.
    if (!ok) input.error = error.empty() ? "cannot read" : std::move(error);
    input.finished = !ok || done;
    input.filled.notify_one();
}

// One step of the decoding thread's work; false once the input has ended.
bool decode_next(DecodedInput& input, Block block) {
    bool done = false;
    std::string error;
    bool ok = false;
    // An exception that left the thread's function would end the process; caught here, it reaches
    // the reader as an ordinary input error.
    try {
        ok = decode_block(input, block, done, error);
    } catch (const std::bad_alloc&) {
        error = "cannot allocate memory";
    }
    hand_over(input, std::move(block), ok, done, std::move(error));
    return ok && !done;
}

void run_decoder(DecodedInput& input) {
    for (;;) {
        Block block;
        {
            std::unique_lock lock(input.mutex);
            // Bounds the memory: with blocks_ahead at 2, decoding pauses while two blocks are
            // ready and resumes when the reader takes one. The limit must be at least 1, or no
            // block would ever be started.
            input.emptied.wait(lock, [&] { return input.quit || input.ready.size() < decode_tuning.blocks_ahead; });
            if (input.quit) return;
            if (!input.spare.empty()) {
                block = std::move(input.spare.back());
                input.spare.pop_back();
            }
        }
        if (!decode_next(input, std::move(block))) return;
    }
}

// ---- Reading -------------------------------------------------------------------------------

// Waits for the next block (or the end), calling `while_waiting` every interval meanwhile.
void wait_for_block(DecodedInput& input, std::unique_lock<std::mutex>& lock,
                    const std::function<void()>& while_waiting) {
    auto ready = [&] { return !input.ready.empty() || input.finished; };
    while (!input.filled.wait_for(lock, std::chrono::milliseconds(wait_interval_ms), ready)) {
        if (!while_waiting) continue;
        // The callback runs without the mutex so the decoder can hand over meanwhile. A
        // notification sent in that gap is not lost, because wait_for tests the condition before
        // it sleeps.
        lock.unlock();
        while_waiting();
        lock.lock();
    }
}

// Makes the next block current; false at the end of the input or at its failure.
bool next_block(DecodedInput& input, const std::function<void()>& while_waiting) {
    // Without a thread one block is decoded right here. It comes back full, finished or failed, so
    // the wait below finds its condition already true.
    if (!input.threaded && !input.finished) {
        Block spare = std::move(input.current);
        decode_next(input, std::move(spare));
    }
    std::unique_lock lock(input.mutex);
    if (input.current.capacity > 0) input.spare.push_back(std::move(input.current));
    // Moving a block clears its pointer but not its size. Without this reset, a read_decoded call
    // after the end would copy from a null pointer instead of finding the block used up.
    input.current = Block{};
    input.current_at = 0;
    wait_for_block(input, lock, while_waiting);
    if (input.ready.empty()) return false;
    input.current = std::move(input.ready.front());
    input.ready.pop_front();
    input.emptied.notify_one();
    return true;
}

}  // namespace

DecodedInputHandle::DecodedInputHandle() = default;
DecodedInputHandle::DecodedInputHandle(DecodedInputHandle&&) noexcept = default;
DecodedInputHandle& DecodedInputHandle::operator=(DecodedInputHandle&&) noexcept = default;

DecodedInputHandle::~DecodedInputHandle() {
    if (!input || !input->thread.joinable()) return;
    {
        // Setting quit under the mutex keeps it from falling between the decoder's test and its
        // sleep, where the notification would be missed and the join would never return. The
        // decoder looks at quit only between blocks, so the join also waits for the block in
        // progress.
        std::lock_guard lock(input->mutex);
        input->quit = true;
    }
    input->emptied.notify_all();
    input->thread.join();
}

int guess_descriptor_format(int descriptor, FormatGuess& guess, std::vector<unsigned char>& prefix) {
    struct stat status {};
    bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    // A regular file is probed with pread, which leaves its position alone: from position 100 with
    // 2 bytes in hand, the next probe reads at 102. Anything else, or a failed lseek, falls back
    // to read.
    off_t offset = regular ? lseek(descriptor, 0, SEEK_CUR) : -1;
    unsigned char head[format_magic_bytes];
    std::size_t have = 0;
    prefix.clear();
    for (guess = guess_format(head, 0, false); !guess.decided;) {
        ssize_t got = offset >= 0 ? pread(descriptor, head + have, sizeof head - have, offset + static_cast<off_t>(have))
                                  : read(descriptor, head + have, sizeof head - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        have += static_cast<std::size_t>(got);
        guess = guess_format(head, have, got == 0 || have == sizeof head);
    }
    // These bytes are gone from the descriptor, so the caller must pass them to start_decoding or
    // the decoder would miss the start of the input.
    if (offset < 0) prefix.assign(head, head + have);
    return 0;
}

DecodedInputHandle start_decoding(int descriptor, CompressedFormat format, std::vector<unsigned char> prefix) {
    DecodedInputHandle handle;
    // The thread keeps a reference to this object, so it lives on the heap, where its address
    // stays the same when the handle is moved.
    handle.input = std::make_unique<DecodedInput>();
    DecodedInput& input = *handle.input;
    input.descriptor = descriptor;
    // The prefix was already read from the descriptor, so it counts as read; its size is taken
    // before the move below empties it.
    input.compressed_read = prefix.size();
    input.pending = std::move(prefix);
    if (!start_decoder(input.decoder, format)) {
        input.error = input.decoder.error;
        input.finished = true;
        return handle;
    }
    if (!decode_tuning.own_thread) return handle;
    try {
        input.thread = std::thread(run_decoder, std::ref(input));
        input.threaded = true;
    } catch (const std::system_error&) {
        input.threaded = false;  // decoded on the reading thread instead
    }
    return handle;
}

// Copies from the current block only, so a call may return less than wanted: with 500 bytes left
// in the block and 4096 wanted, it returns 500. At the end or on a failure it returns 0 and sets
// at_end or error; it clears neither, so the caller must start with both unset.
std::size_t read_decoded(DecodedInputHandle& handle, char* into, std::size_t wanted, bool& at_end,
                         std::string& error, const std::function<void()>& while_waiting) {
    DecodedInput& input = *handle.input;
    while (input.current_at == input.current.size) {
        if (next_block(input, while_waiting)) continue;
        std::lock_guard lock(input.mutex);
        if (!input.error.empty()) error = input.error;
        else at_end = true;
        return 0;
    }
    std::size_t taken = std::min(wanted, input.current.size - input.current_at);
    std::memcpy(into, input.current.bytes.get() + input.current_at, taken);
    input.current_at += taken;
    return taken;
}

std::uint64_t compressed_bytes_read(const DecodedInputHandle& handle) {
    // Relaxed order is enough, as no other data is read on the strength of this number.
    return handle.input ? handle.input->compressed_read.load(std::memory_order_relaxed) : 0;
}
