#pragma once
// One streaming decoder for a compressed stream of any of the recognised formats. It goes on
// after the first member (gzip), frame (zstd) or stream (xz, bzip2) into the next, as the
// tools do with concatenated files, and reports damage as a text. Pure work over bytes: the
// caller reads and keeps what is not consumed yet.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "count/engine/compressed_format.h"

struct DecoderStates;  // the libraries' own records (count/engine/decoder_formats.h)

struct StreamDecoder {
    CompressedFormat format = CompressedFormat::none;
    std::unique_ptr<DecoderStates> states;
    bool in_member = false;     // a member has begun and has not ended yet
    bool one_member = false;    // set by the caller: finish after one member, leaving the rest
    std::uint64_t members = 0;  // members ended so far
    std::string error;          // what is wrong, once a call failed

    StreamDecoder();
    StreamDecoder(StreamDecoder&&) noexcept;
    StreamDecoder& operator=(StreamDecoder&&) noexcept;
    ~StreamDecoder();
};

enum class DecodeStatus {
    going,     // call again: with more input, or with room in the output when it is full
    finished,  // the input has ended after a complete member (or, with one_member, the member has
               // ended), and all is in the output
    failed,    // damaged or truncated data; `error` says what
};

struct DecodeStep {
    std::size_t consumed = 0;  // input bytes used, from the start of the given input
    std::size_t produced = 0;  // output bytes written
    DecodeStatus status = DecodeStatus::going;
};

// Makes a decoder for `format` (not none). False, with `error` set, when a library cannot set
// itself up (no memory).
bool start_decoder(StreamDecoder& decoder, CompressedFormat format);

// Decodes what it can of `input` into `output`. `input_ends` tells that no byte follows the
// given ones. The caller gives the unconsumed bytes again, with more behind them, in the next
// call; a decoder that needs more input than it was given to take a step consumes nothing.
DecodeStep decode_bytes(StreamDecoder& decoder, const unsigned char* input, std::size_t input_size, bool input_ends,
                        unsigned char* output, std::size_t output_size);
