// The streaming decoder on mutated compressed streams: every stream ends finished or failed
// with one of the documented texts, and the same bytes decoded in other pieces give the same
// bytes and the same outcome.
//
// Input: a stream as it would lie on disk; its format is told from its first bytes, and a
// stream of no recognised format is decoded as gzip.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "count/engine/stream_decoder.h"
#include "fuzz/fuzz_check.h"

namespace {

// Decoded bytes kept at most: a bomb is cut short here, never held whole.
constexpr std::size_t most_kept = std::size_t{16} << 20;

struct Outcome {
    std::string bytes;
    DecodeStatus status = DecodeStatus::going;
    std::string error;
};

Outcome decode(const std::uint8_t* data, std::size_t size, CompressedFormat format, std::size_t piece) {
    Outcome outcome;
    StreamDecoder decoder;
    FUZZ_CHECK(start_decoder(decoder, format));
    std::vector<unsigned char> room(piece);
    std::size_t given = std::min(size, piece), consumed = 0;
    while (outcome.bytes.size() < most_kept) {
        DecodeStep step = decode_bytes(decoder, data + consumed, given - consumed, given == size, room.data(), piece);
        FUZZ_CHECK(step.consumed <= given - consumed && step.produced <= piece);
        consumed += step.consumed;
        outcome.bytes.append(reinterpret_cast<const char*>(room.data()), step.produced);
        if (step.status != DecodeStatus::going) {
            outcome.status = step.status;
            outcome.error = decoder.error;
            return outcome;
        }
        if (step.consumed == 0 && step.produced == 0) {
            FUZZ_CHECK(given < size);  // at the end of the input a step always goes somewhere
            given = std::min(size, given + piece);
        }
    }
    return outcome;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FormatGuess guess = guess_format(data, size, true);
    CompressedFormat format = guess.format == CompressedFormat::none ? CompressedFormat::gzip : guess.format;
    Outcome whole = decode(data, size, format, std::size_t{1} << 20);
    if (whole.status == DecodeStatus::going) return 0;  // cut short: too large to compare
    FUZZ_CHECK(whole.status == DecodeStatus::finished ? whole.error.empty()
                                                      : starts_with(whole.error, "unexpected end of compressed data") ||
                                                            starts_with(whole.error, "trailing garbage after ") ||
                                                            starts_with(whole.error, "corrupt "));
    Outcome pieces = decode(data, size, format, 61);
    FUZZ_CHECK(pieces.status == whole.status && pieces.error == whole.error);
    if (whole.status == DecodeStatus::finished) FUZZ_CHECK(pieces.bytes == whole.bytes);
    return 0;
}
