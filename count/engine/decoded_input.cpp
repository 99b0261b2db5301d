// The decoding threads and the blocks they hand to the reading thread.
//
// The input is decoded as a row of jobs, read back in order. Most inputs are one job, decoded
// as it is read by the input's own thread. A zstd input is cut into its frames as it is read:
// a frame that fits in memory whole becomes a job of its own for the frame crew, a larger one
// is decoded as it comes by the input's thread. Every job holds a few blocks at most, and only
// a few jobs are ahead of the reader, so memory stays bounded whatever the input expands to.
#include "count/engine/decoded_input.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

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

#include "count/engine/engine.h"
#include "count/engine/stream_decoder.h"

DecodeTuning decode_tuning;

namespace {

struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// A stretch of the input decoded by one thread: a whole frame held in memory, or the input as
// it is read.
struct Job {
    std::vector<unsigned char> frame;  // empty: decoded by the input's own thread
    std::deque<Block> ready;
    bool finished = false;             // no block follows the ready ones
    std::string error;
};

}  // namespace

struct DecodedInput {
    // the input's own thread
    int descriptor = -1;
    CompressedFormat format = CompressedFormat::none;
    std::vector<unsigned char> pending;  // compressed bytes read and not consumed yet
    std::size_t pending_start = 0;
    bool input_ended = false;
    std::uint64_t frames_cut = 0;
    std::atomic<std::uint64_t> compressed_read{0};

    // shared, under the mutex
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Job>> jobs;  // in input order; the reader takes the front one
    std::deque<Job*> frames_waiting;        // jobs no crew thread has taken yet
    bool all_jobs_made = false;
    bool quit = false;
    std::vector<Block> spare;

    // the reading thread
    Block current;
    std::size_t current_at = 0;

    std::thread thread;
    std::vector<std::thread> crew;
    bool threaded = false;
    StreamDecoder inline_decoder;  // without a thread: the reader decodes

    ~DecodedInput();  // stops the threads: waits for each after its current step
};

namespace {

std::size_t blocks_ahead() { return std::max<std::size_t>(decode_tuning.blocks_ahead, 1); }

// ---- Reading compressed bytes --------------------------------------------------------------

void drop_consumed(DecodedInput& input) {
    input.pending.erase(input.pending.begin(), input.pending.begin() + static_cast<std::ptrdiff_t>(input.pending_start));
    input.pending_start = 0;
}

// Reads more compressed bytes behind those not consumed yet. False with `error` on a failure.
bool read_more(DecodedInput& input, std::string& error) {
    drop_consumed(input);
    std::size_t kept = input.pending.size();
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

// ---- Decoding into blocks ------------------------------------------------------------------

Block spare_block(DecodedInput& input) {
    Block block;
    {
        std::lock_guard lock(input.mutex);
        if (!input.spare.empty()) {
            block = std::move(input.spare.back());
            input.spare.pop_back();
        }
    }
    std::size_t wanted = std::max<std::size_t>(decode_tuning.block_bytes, 1);
    if (block.capacity < wanted) {
        block.bytes.reset(new char[wanted]);
        block.capacity = wanted;
    }
    block.size = 0;
    return block;
}

// Where a decoder takes its compressed bytes from: the frame it holds, or the input as read.
struct Feed {
    const std::vector<unsigned char>* frame = nullptr;
    std::size_t frame_at = 0;
    DecodedInput* input = nullptr;
};

DecodeStep decode_from(Feed& feed, StreamDecoder& decoder, Block& block) {
    auto* into = reinterpret_cast<unsigned char*>(block.bytes.get()) + block.size;
    std::size_t room = block.capacity - block.size;
    if (feed.frame) {
        DecodeStep step = decode_bytes(decoder, feed.frame->data() + feed.frame_at, feed.frame->size() - feed.frame_at,
                                       true, into, room);
        feed.frame_at += step.consumed;
        return step;
    }
    DecodedInput& input = *feed.input;
    DecodeStep step = decode_bytes(decoder, input.pending.data() + input.pending_start,
                                   input.pending.size() - input.pending_start, input.input_ended, into, room);
    input.pending_start += step.consumed;
    return step;
}

// Fills the block with decoded bytes, or with the rest of the job (`done`). False with `error`
// when the bytes are damaged or cannot be read.
bool decode_block(Feed& feed, StreamDecoder& decoder, Block& block, bool& done, std::string& error) {
    while (block.size < block.capacity) {
        DecodeStep step = decode_from(feed, decoder, block);
        block.size += step.produced;
        if (step.status == DecodeStatus::failed) {
            error = decoder.error;
            return false;
        }
        if (step.status == DecodeStatus::finished) {
            done = true;
            return true;
        }
        bool needs_input = step.consumed == 0 && step.produced == 0;
        if (needs_input && (feed.frame || !read_more(*feed.input, error))) return false;
    }
    return true;
}

// Waits until the job may hold another block; false when the input is being given up.
bool wait_for_room(DecodedInput& input, Job& job) {
    std::unique_lock lock(input.mutex);
    input.changed.wait(lock, [&] { return input.quit || job.ready.size() < blocks_ahead(); });
    return !input.quit;
}

void hand_over(DecodedInput& input, Job& job, Block&& block, bool ok, bool done, std::string error) {
    std::lock_guard lock(input.mutex);
    if (block.size > 0) job.ready.push_back(std::move(block));
    else if (block.capacity > 0) input.spare.push_back(std::move(block));
    if (!ok) job.error = error.empty() ? "cannot read" : std::move(error);
    job.finished = !ok || done;
    input.changed.notify_all();
}

// One block of the job; false once the job has ended.
bool decode_next_block(DecodedInput& input, Job& job, Feed& feed, StreamDecoder& decoder) {
    bool done = false;
    std::string error;
    bool ok = false;
    Block block;
    try {
        block = spare_block(input);
        ok = decode_block(feed, decoder, block, done, error);
    } catch (const std::bad_alloc&) {
        error = "cannot allocate memory";
    }
    hand_over(input, job, std::move(block), ok, done, std::move(error));
    return ok && !done;
}

void decode_job(DecodedInput& input, Job& job, Feed& feed, StreamDecoder& decoder) {
    while (wait_for_room(input, job) && decode_next_block(input, job, feed, decoder)) {
    }
}

// `members_before` > 0: the job's first magic is checked like any later member's.
bool start_job_decoder(DecodedInput& input, Job& job, StreamDecoder& decoder, bool one_member,
                       std::uint64_t members_before) {
    if (start_decoder(decoder, input.format)) {
        decoder.one_member = one_member;
        decoder.members = members_before;
        return true;
    }
    hand_over(input, job, Block{}, false, true, decoder.error);
    return false;
}

// ---- The frame crew ------------------------------------------------------------------------

void run_crew_member(DecodedInput& input) {
    for (;;) {
        // The reader frees a job once it has read all of it: the frame is taken out first.
        Job* job = nullptr;
        std::vector<unsigned char> frame;
        {
            std::unique_lock lock(input.mutex);
            input.changed.wait(lock, [&] { return input.quit || !input.frames_waiting.empty(); });
            if (input.quit) return;
            job = input.frames_waiting.front();
            input.frames_waiting.pop_front();
            frame = std::move(job->frame);
        }
        StreamDecoder decoder;
        if (!start_job_decoder(input, *job, decoder, false, 0)) continue;
        Feed feed{&frame, 0, nullptr};
        decode_job(input, *job, feed, decoder);
    }
}

// Adds a job to the row once few enough are ahead of the reader; null when giving up.
Job* add_job(DecodedInput& input, std::vector<unsigned char> frame) {
    std::unique_lock lock(input.mutex);
    std::size_t most_ahead = input.crew.size() + 2;
    input.changed.wait(lock, [&] { return input.quit || input.jobs.size() < most_ahead; });
    if (input.quit) return nullptr;
    input.jobs.push_back(std::make_unique<Job>());
    Job* job = input.jobs.back().get();
    job->frame = std::move(frame);
    if (!job->frame.empty()) input.frames_waiting.push_back(job);
    input.changed.notify_all();
    return job;
}

// ---- The input's own thread ----------------------------------------------------------------

enum class Cut { frame, stream, end, failed };

// What comes next in a zstd input: a whole frame in memory (`size` bytes), a frame to decode
// as it comes (too large to hold, or damaged: its decoder says what is wrong), or the end.
Cut next_cut(DecodedInput& input, std::size_t& size, std::string& error) {
    for (;;) {
        std::size_t left = input.pending.size() - input.pending_start;
        if (left == 0 && input.input_ended) return input.frames_cut > 0 ? Cut::end : Cut::stream;
        const unsigned char* at = input.pending.data() + input.pending_start;
        if (left > 0) {
            size = ZSTD_findFrameCompressedSize(at, left);
            if (!ZSTD_isError(size)) return Cut::frame;
            FormatGuess next = guess_next_member(CompressedFormat::zstd, at, left, input.input_ended);
            bool damaged = next.decided && next.format == CompressedFormat::none;
            if (damaged || input.input_ended || left >= decode_tuning.largest_held_frame) return Cut::stream;
        }
        if (!read_more(input, error)) return Cut::failed;
    }
}

void stream_one_job(DecodedInput& input, bool one_member) {
    Job* job = add_job(input, {});
    if (!job) return;
    StreamDecoder decoder;
    if (!start_job_decoder(input, *job, decoder, one_member, input.frames_cut)) return;
    Feed feed{nullptr, 0, &input};
    decode_job(input, *job, feed, decoder);
    ++input.frames_cut;
}

bool last_job_failed(DecodedInput& input) {
    std::lock_guard lock(input.mutex);
    return !input.jobs.empty() && !input.jobs.back()->error.empty();
}

// Cuts the zstd input into frames for the crew, and decodes the frames too large to hold.
void cut_frames(DecodedInput& input) {
    for (;;) {
        std::size_t size = 0;
        std::string error;
        Cut cut = next_cut(input, size, error);
        if (cut == Cut::end) return;
        if (cut == Cut::failed) {
            Job* job = add_job(input, {});
            if (job) hand_over(input, *job, Block{}, false, true, error);
            return;
        }
        if (cut == Cut::stream) {
            stream_one_job(input, true);
            if (last_job_failed(input) || input.quit) return;
            continue;
        }
        const unsigned char* at = input.pending.data() + input.pending_start;
        if (!add_job(input, std::vector<unsigned char>(at, at + size))) return;
        input.pending_start += size;
        ++input.frames_cut;
    }
}

std::size_t crew_size() {
    if (decode_tuning.frame_threads > 0) return decode_tuning.frame_threads;
    std::size_t threads = engine_thread_count();
    return threads > 1 ? std::max<std::size_t>(2, threads / 2) : 1;
}

void start_crew(DecodedInput& input) {
    std::size_t wanted = input.format == CompressedFormat::zstd ? crew_size() : 0;
    if (wanted < 2) return;
    std::lock_guard lock(input.mutex);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            input.crew.emplace_back(run_crew_member, std::ref(input));
        } catch (const std::system_error&) {
            break;
        }
    }
}

void run_input(DecodedInput& input) {
    start_crew(input);
    try {
        if (input.crew.empty()) stream_one_job(input, false);
        else cut_frames(input);
    } catch (const std::bad_alloc&) {
        Job* job = add_job(input, {});
        if (job) hand_over(input, *job, Block{}, false, true, "cannot allocate memory");
    }
    std::lock_guard lock(input.mutex);
    input.all_jobs_made = true;
    input.changed.notify_all();
}

// ---- The reading thread --------------------------------------------------------------------

// Without threads of its own the input is one job, decoded a block at a time as it is read.
void decode_inline(DecodedInput& input) {
    std::unique_lock lock(input.mutex);
    if (input.jobs.empty()) {
        input.jobs.push_back(std::make_unique<Job>());
        input.all_jobs_made = true;
    }
    Job& job = *input.jobs.front();
    if (job.finished || !job.ready.empty()) return;
    lock.unlock();
    Feed feed{nullptr, 0, &input};
    decode_next_block(input, job, feed, input.inline_decoder);
}

// Waits until the front job has a block or has ended, calling `while_waiting` meanwhile.
void wait_for_block(DecodedInput& input, std::unique_lock<std::mutex>& lock,
                    const std::function<void()>& while_waiting) {
    auto ready = [&] {
        if (input.jobs.empty()) return input.all_jobs_made;
        const Job& front = *input.jobs.front();
        return !front.ready.empty() || front.finished;
    };
    while (!input.changed.wait_for(lock, std::chrono::milliseconds(wait_interval_ms), ready)) {
        if (!while_waiting) continue;
        lock.unlock();
        while_waiting();
        lock.lock();
    }
}

enum class Next { block, end, failed };

// Makes the next block current, or says why there is none.
Next next_block(DecodedInput& input, const std::function<void()>& while_waiting, std::string& error) {
    if (!input.threaded) decode_inline(input);
    std::unique_lock lock(input.mutex);
    if (input.current.capacity > 0) input.spare.push_back(std::move(input.current));
    input.current = Block{};
    input.current_at = 0;
    for (;;) {
        wait_for_block(input, lock, while_waiting);
        if (input.jobs.empty()) return Next::end;
        Job& front = *input.jobs.front();
        if (!front.ready.empty()) {
            input.current = std::move(front.ready.front());
            front.ready.pop_front();
            input.changed.notify_all();
            return Next::block;
        }
        if (!front.error.empty()) {
            error = front.error;
            return Next::failed;
        }
        input.jobs.pop_front();
        input.changed.notify_all();
    }
}

}  // namespace

DecodedInputHandle::DecodedInputHandle() = default;
DecodedInputHandle::DecodedInputHandle(DecodedInputHandle&&) noexcept = default;
DecodedInputHandle& DecodedInputHandle::operator=(DecodedInputHandle&&) noexcept = default;

DecodedInputHandle::~DecodedInputHandle() = default;

DecodedInput::~DecodedInput() {
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
    for (std::thread& member : crew) member.join();
}

int guess_descriptor_format(int descriptor, FormatGuess& guess, std::vector<unsigned char>& prefix) {
    struct stat status {};
    bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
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
    if (offset < 0) prefix.assign(head, head + have);
    return 0;
}

DecodedInputHandle start_decoding(int descriptor, CompressedFormat format, std::vector<unsigned char> prefix,
                                  bool own_threads) {
    DecodedInputHandle handle;
    handle.input = std::make_unique<DecodedInput>();
    DecodedInput& input = *handle.input;
    input.descriptor = descriptor;
    input.format = format;
    input.compressed_read = prefix.size();
    input.pending = std::move(prefix);
    if (decode_tuning.own_thread && own_threads) {
        try {
            input.thread = std::thread(run_input, std::ref(input));
            input.threaded = true;
            return handle;
        } catch (const std::system_error&) {
            // decoded on the reading thread instead
        }
    }
    if (!start_decoder(input.inline_decoder, format)) {
        input.jobs.push_back(std::make_unique<Job>());
        input.jobs.back()->finished = true;
        input.jobs.back()->error = input.inline_decoder.error;
        input.all_jobs_made = true;
    }
    return handle;
}

std::size_t read_decoded(DecodedInputHandle& handle, char* into, std::size_t wanted, bool& at_end,
                         std::string& error, const std::function<void()>& while_waiting) {
    DecodedInput& input = *handle.input;
    while (input.current_at == input.current.size) {
        switch (next_block(input, while_waiting, error)) {
            case Next::block: continue;
            case Next::end: at_end = true; return 0;
            case Next::failed: return 0;
        }
    }
    std::size_t taken = std::min(wanted, input.current.size - input.current_at);
    std::memcpy(into, input.current.bytes.get() + input.current_at, taken);
    input.current_at += taken;
    return taken;
}

std::uint64_t compressed_bytes_read(const DecodedInputHandle& handle) {
    return handle.input ? handle.input->compressed_read.load(std::memory_order_relaxed) : 0;
}
