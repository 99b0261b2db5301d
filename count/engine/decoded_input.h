#pragma once
// A compressed input decoded on a thread of its own, read by the counter in large blocks. The
// thread runs ahead by a few blocks at most, so a small file that expands to gigabytes is
// counted in the same bounded memory as any other input. A zstd input of several frames has
// its frames decoded at once by a crew of threads, and read back in input order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "count/engine/compressed_format.h"

// Sizes the decoding works with; tests shrink them to put block seams everywhere.
struct DecodeTuning {
    std::size_t read_bytes = std::size_t{1} << 20;   // compressed bytes read at once
    std::size_t block_bytes = std::size_t{4} << 20;  // decoded bytes handed over at once
    std::size_t blocks_ahead = 4;                    // decoded blocks waiting at most
    bool own_thread = true;                          // false: decode on the reading thread
    std::size_t frame_threads = 0;                   // threads that decode zstd frames at once;
                                                     // 0: half the engine's threads (none on one)
    std::size_t largest_held_frame = std::size_t{8} << 20;  // larger frames are decoded as they come
};
extern DecodeTuning decode_tuning;

// Reads the first bytes of the descriptor and tells its format. A regular file is looked at
// with pread, so its offset stays; anything else is read, and what was read is left in
// `prefix`, as the first bytes of the input. Returns 0 or the errno of a failed read.
int guess_descriptor_format(int descriptor, FormatGuess& guess, std::vector<unsigned char>& prefix);

struct DecodedInput;  // the decoding thread and its blocks (count/engine/decoded_input.cpp)

struct DecodedInputHandle {
    std::unique_ptr<DecodedInput> input;
    DecodedInputHandle();
    DecodedInputHandle(DecodedInputHandle&&) noexcept;
    DecodedInputHandle& operator=(DecodedInputHandle&&) noexcept;
    ~DecodedInputHandle();  // stops the threads: waits for each after its current step
};

// Starts decoding `format` from the descriptor's offset, after the bytes in `prefix` (which
// came first). The descriptor stays the caller's and open until the handle is gone. Without
// `own_threads` (a limited address space) the reading thread decodes.
DecodedInputHandle start_decoding(int descriptor, CompressedFormat format, std::vector<unsigned char> prefix,
                                  bool own_threads = true);

// Copies up to `wanted` decoded bytes into `into`, waiting for the thread as needed and calling
// `while_waiting` (when set) every `wait_interval` meanwhile. Returns 0 at the end of the
// input, with `at_end` set, or at a failure, with `error` set to what is wrong (the system's
// text for a failed read, the decoder's for damaged data).
std::size_t read_decoded(DecodedInputHandle& handle, char* into, std::size_t wanted, bool& at_end,
                         std::string& error, const std::function<void()>& while_waiting = {});

// Compressed bytes read so far (prefix included); any thread may ask.
std::uint64_t compressed_bytes_read(const DecodedInputHandle& handle);

constexpr auto wait_interval_ms = 100;
