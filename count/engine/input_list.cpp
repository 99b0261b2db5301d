// Several inputs counted as one stream, each decoded when it is compressed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <utility>

#include "count/engine/decoded_input.h"
#include "count/engine/engine.h"
#include "count/engine/line_keying.h"
#include "count/engine/table_internals.h"

namespace {

// An input opened, its format told and, when compressed, its decoding started.
struct OpenedInput {
    std::FILE* stream = nullptr;
    bool own_stream = false;  // opened here, closed here; standard input stays open
    int error = 0;            // of the open, or of the read that was to tell the format
    std::vector<char> prefix;
    DecodedInputHandle decoded;
    bool compressed = false;
};

void open_input(OpenedInput& opened, const CountInput& input, bool recognise) {
    if (input.standard_input) {
        opened.stream = stdin;
    } else {
        opened.stream = std::fopen(input.path.c_str(), "r");
        if (!opened.stream) {
            opened.error = errno;
            return;
        }
        opened.own_stream = true;
    }
    if (!recognise) return;
    FormatGuess guess;
    std::vector<unsigned char> prefix;
    if ((opened.error = guess_descriptor_format(fileno(opened.stream), guess, prefix))) return;
    opened.compressed = guess.format != CompressedFormat::none;
    if (opened.compressed) opened.decoded = start_decoding(fileno(opened.stream), guess.format, std::move(prefix));
    else opened.prefix.assign(prefix.begin(), prefix.end());
}

void close_input(OpenedInput& opened) {
    opened.decoded = DecodedInputHandle{};  // its threads end before the descriptor closes
    if (opened.own_stream) std::fclose(opened.stream);
    opened.stream = nullptr;
    opened.own_stream = false;
}

// The inputs opened so far and not yet counted, in order: the current one first, then the
// compressed files whose decoding has started ahead of their turn.
struct InputQueue {
    const std::vector<CountInput>& inputs;
    bool recognise = true;
    std::size_t ahead = 0;  // files opened ahead of the current one at most
    std::size_t next = 0;   // the first input not opened yet
    std::deque<OpenedInput> opened;

    ~InputQueue() {
        for (OpenedInput& input : opened) close_input(input);
    }
};

// Opens later files ahead while they are compressed ones: their decoding then runs while the
// inputs before them are counted. Standard input waits for its turn.
void open_ahead(InputQueue& queue) {
    while (queue.next < queue.inputs.size() && queue.opened.size() <= queue.ahead) {
        const CountInput& input = queue.inputs[queue.next];
        if (input.standard_input && !queue.opened.empty()) return;
        queue.opened.emplace_back();
        open_input(queue.opened.back(), input, queue.recognise);
        ++queue.next;
        if (!queue.opened.back().compressed) return;
    }
}

// Bytes the inputs hold on disk from where they will be read, or 0 when one of them is no
// regular file (its length is unknown).
std::uint64_t bytes_on_disk(const std::vector<CountInput>& inputs) {
    std::uint64_t total = 0;
    for (const CountInput& input : inputs) {
        struct stat status {};
        if (input.standard_input) {
            if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
            total += bytes_left_in_file(STDIN_FILENO);
        } else {
            if (stat(input.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
            total += static_cast<std::uint64_t>(status.st_size);
        }
    }
    return total;
}

bool fail(InputFailure& failure, std::size_t input, int error, std::string damage) {
    failure.input = input;
    failure.error = error > 0 ? error : 0;
    failure.damage = std::move(damage);
    return false;
}

// Counts one opened input as the `index`th of the stream.
int count_opened(OpenedInput& opened, bool fold, ProgressTicker& ticker, const InputSeam& seam, LineKeying* keying,
                 std::string& damage) {
    bool follow_descriptor = ticker.hook && !opened.compressed && !is_regular_file(fileno(opened.stream));
    ByteSource source = stream_source(opened.stream, follow_descriptor);
    source.prefix = std::move(opened.prefix);
    if (opened.compressed) source.decoded = &opened.decoded;
    int error = read_source(source, fold, ticker, read_buffer_size, seam, keying);
    damage = std::move(source.damage);
    return error;
}

}  // namespace

bool read_inputs(const std::vector<CountInput>& inputs, bool fold, bool recognise, const KeyRecipe& recipe,
                 const ProgressHook& progress, InputFailure& failure) {
    ProgressTicker ticker;
    if (progress) ticker = start_progress(progress, bytes_on_disk(inputs));
    std::size_t threads = engine_thread_count();
    InputQueue queue{inputs, recognise, threads > 1 ? std::clamp<std::size_t>(threads / 4, 1, 4) : 0, 0, {}};
    LineKeying keying{&recipe, {}};
    LineKeying* keys = recipe_changes_lines(recipe) ? &keying : nullptr;
    std::vector<char> carry;
    bool skipping = false;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        open_ahead(queue);
        OpenedInput& opened = queue.opened.front();
        if (opened.error) {
            int error = opened.error;
            close_input(opened);
            return fail(failure, index, error, {});
        }
        std::string damage;
        InputSeam seam{index + 1 == inputs.size(), &carry, &skipping};
        int error = count_opened(opened, fold, ticker, seam, keys, damage);
        close_input(opened);
        queue.opened.pop_front();
        if (error == key_failed) failure.key = std::move(keying.failure);
        if (error) return fail(failure, index, error, std::move(damage));
    }
    return true;
}
