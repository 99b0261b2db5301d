#pragma once
// The libraries' records and each format's step through one member. Used by the decoder
// (count/engine/stream_decoder.cpp) and each format's file.
#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstddef>
#include <memory>
#include <string>

struct DecoderStates {
    std::unique_ptr<inflate_state> gzip;
    ZSTD_DStream* zstd = nullptr;
    lzma_stream xz = LZMA_STREAM_INIT;
    bool xz_started = false;
    bz_stream bzip2{};
    bool bzip2_started = false;
};

// One step inside a member: what it used and made, and whether the member ended or failed.
struct MemberStep {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool ended = false;
    bool failed = false;
    std::string reason;  // the library's word for a failure
};

// Each format: set up (false: no memory), begin a member, step through it, let go.
bool gzip_setup(DecoderStates& states);
void gzip_begin_member(DecoderStates& states);
MemberStep gzip_step(DecoderStates& states, const unsigned char* input, std::size_t input_size, bool input_ends,
                     unsigned char* output, std::size_t output_size);

bool zstd_setup(DecoderStates& states);
void zstd_begin_member(DecoderStates& states);
MemberStep zstd_step(DecoderStates& states, const unsigned char* input, std::size_t input_size, bool input_ends,
                     unsigned char* output, std::size_t output_size);

bool xz_setup(DecoderStates& states);
void xz_begin_member(DecoderStates& states);
MemberStep xz_step(DecoderStates& states, const unsigned char* input, std::size_t input_size, bool input_ends,
                   unsigned char* output, std::size_t output_size);

bool bzip2_setup(DecoderStates& states);
void bzip2_begin_member(DecoderStates& states);
MemberStep bzip2_step(DecoderStates& states, const unsigned char* input, std::size_t input_size, bool input_ends,
                      unsigned char* output, std::size_t output_size);

void release_states(DecoderStates& states);

// The libraries count in 32 bits here and there: no call is given more than this at once.
constexpr std::size_t largest_step_bytes = std::size_t{1} << 30;
