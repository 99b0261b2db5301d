// Each format's step through one member, on its library.
#include "count/engine/decoder_formats.h"

#include <algorithm>

namespace {

// Caps a size before it is cast to the 32-bit avail fields of gzip and bzip2; a larger value would
// be cut short by the cast. Of a 3 GiB input 1 GiB is offered, and the step's `consumed` tells the
// caller where to go on. The zstd and xz steps pass their sizes whole.
std::size_t clamp_step(std::size_t size) { return std::min(size, largest_step_bytes); }

// `consumed` and `produced` stay 0, so whatever the failing call had already read or written is
// not reported.
MemberStep failure(std::string reason) {
    MemberStep step;
    step.failed = true;
    step.reason = std::move(reason);
    return step;
}

// ---- gzip (ISA-L) ---------------------------------------------------------------------------

const char* isal_reason(int code) {
    switch (code) {
        case ISAL_INVALID_BLOCK: return "invalid deflate block";
        case ISAL_INVALID_SYMBOL: return "invalid deflate symbol";
        case ISAL_INVALID_LOOKBACK: return "invalid distance back into the data";
        case ISAL_INVALID_WRAPPER: return "invalid gzip header";
        case ISAL_UNSUPPORTED_METHOD: return "unsupported compression method";
        case ISAL_INCORRECT_CHECKSUM: return "checksum mismatch";
        default: return "inflate failed";
    }
}

// ---- xz (liblzma) ---------------------------------------------------------------------------

const char* lzma_reason(lzma_ret code) {
    switch (code) {
        case LZMA_MEM_ERROR: return "cannot allocate memory";
        case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
        case LZMA_FORMAT_ERROR: return "file format not recognized";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_DATA_ERROR: return "compressed data is corrupt";
        case LZMA_BUF_ERROR: return "unexpected end of input";
        default: return "internal error";
    }
}

// ---- bzip2 (libbz2) -------------------------------------------------------------------------

const char* bzip2_reason(int code) {
    switch (code) {
        case BZ_DATA_ERROR: return "data integrity (CRC) error in data";
        case BZ_DATA_ERROR_MAGIC: return "bad magic number";
        case BZ_MEM_ERROR: return "cannot allocate memory";
        default: return "internal error";
    }
}

}  // namespace

bool gzip_setup(DecoderStates& states) {
    states.gzip = std::make_unique<inflate_state>();
    isal_inflate_init(states.gzip.get());
    // Makes the library parse the gzip header and check the trailer's checksum, where its default
    // expects bare deflate data.
    states.gzip->crc_flag = ISAL_GZIP;
    return true;
}

void gzip_begin_member(DecoderStates& states) {
    isal_inflate_reset(states.gzip.get());
    states.gzip->crc_flag = ISAL_GZIP;
}

MemberStep gzip_step(DecoderStates& states, const unsigned char* input, std::size_t input_size, bool,
                     unsigned char* output, std::size_t output_size) {
    inflate_state& state = *states.gzip;
    std::size_t given_in = clamp_step(input_size);
    std::size_t given_out = clamp_step(output_size);
    state.next_in = const_cast<unsigned char*>(input);
    state.avail_in = static_cast<std::uint32_t>(given_in);
    state.next_out = output;
    state.avail_out = static_cast<std::uint32_t>(given_out);
    int code = isal_inflate(&state);
    if (code < 0) return failure(isal_reason(code));
    MemberStep step;
    // The library counts avail down as it works: with 1000 bytes given and 200 left, 800 were
    // consumed.
    step.consumed = given_in - state.avail_in;
    step.produced = given_out - state.avail_out;
    // A successful return code does not tell whether the member is over, so the block state is
    // asked.
    step.ended = state.block_state == ISAL_BLOCK_FINISH;
    return step;
}

bool zstd_setup(DecoderStates& states) {
    states.zstd = ZSTD_createDStream();
    if (!states.zstd) return false;
    // Frames made with --long need windows past the default limit.
    ZSTD_DCtx_setParameter(states.zstd, ZSTD_d_windowLogMax, 31);
    return true;
}

// Resets the session only: a reset of the parameters too would drop the window limit of 2^31 bytes
// set in zstd_setup, and frames with long windows would fail.
void zstd_begin_member(DecoderStates& states) { ZSTD_DCtx_reset(states.zstd, ZSTD_reset_session_only); }

MemberStep zstd_step(DecoderStates& states, const unsigned char* input, std::size_t input_size, bool,
                     unsigned char* output, std::size_t output_size) {
    ZSTD_inBuffer in{input, input_size, 0};
    ZSTD_outBuffer out{output, output_size, 0};
    // The result is 0 once a frame is decoded and fully flushed, an error code, or else a
    // suggested size for the next input, which goes unused here.
    std::size_t hint = ZSTD_decompressStream(states.zstd, &out, &in);
    if (ZSTD_isError(hint)) return failure(ZSTD_getErrorName(hint));
    MemberStep step;
    step.consumed = in.pos;
    step.produced = out.pos;
    step.ended = hint == 0;
    return step;
}

bool xz_setup(DecoderStates&) { return true; }

void xz_begin_member(DecoderStates& states) {
    // The old stream's memory must go before the record is overwritten, since the record holds the
    // only pointer to it.
    if (states.xz_started) lzma_end(&states.xz);
    states.xz = LZMA_STREAM_INIT;
    // UINT64_MAX lifts the memory limit. Without the flag for concatenated streams the decoder
    // stops at the end of one stream, so each is a member of its own. A failed start is only noted
    // here, and the next xz_step reports it.
    states.xz_started = lzma_stream_decoder(&states.xz, UINT64_MAX, 0) == LZMA_OK;
}

MemberStep xz_step(DecoderStates& states, const unsigned char* input, std::size_t input_size, bool input_ends,
                   unsigned char* output, std::size_t output_size) {
    if (!states.xz_started) return failure(lzma_reason(LZMA_MEM_ERROR));
    lzma_stream& stream = states.xz;
    stream.next_in = input;
    stream.avail_in = input_size;
    stream.next_out = output;
    stream.avail_out = output_size;
    // Once LZMA_FINISH has been given, liblzma wants it again at every call, with exactly the
    // input left unconsumed, until the stream ends; anything else is a programming error to it.
    lzma_ret code = lzma_code(&stream, input_ends ? LZMA_FINISH : LZMA_RUN);
    // LZMA_BUF_ERROR means only that no progress was possible, so it passes as a step that
    // consumed and produced nothing and did not end. The caller has to recognise a truncated input
    // by that.
    if (code != LZMA_OK && code != LZMA_STREAM_END && code != LZMA_BUF_ERROR) return failure(lzma_reason(code));
    MemberStep step;
    step.consumed = input_size - stream.avail_in;
    step.produced = output_size - stream.avail_out;
    step.ended = code == LZMA_STREAM_END;
    return step;
}

bool bzip2_setup(DecoderStates&) { return true; }

void bzip2_begin_member(DecoderStates& states) {
    // As with xz, the library's memory is freed before the record is cleared.
    if (states.bzip2_started) BZ2_bzDecompressEnd(&states.bzip2);
    // The null allocator fields make libbz2 use malloc and free.
    states.bzip2 = bz_stream{};
    states.bzip2_started = BZ2_bzDecompressInit(&states.bzip2, 0, 0) == BZ_OK;
}

MemberStep bzip2_step(DecoderStates& states, const unsigned char* input, std::size_t input_size, bool,
                      unsigned char* output, std::size_t output_size) {
    if (!states.bzip2_started) return failure(bzip2_reason(BZ_MEM_ERROR));
    bz_stream& stream = states.bzip2;
    std::size_t given_in = clamp_step(input_size);
    std::size_t given_out = clamp_step(output_size);
    // The cast only fits libbz2's non-const field; the library does not write to its input.
    stream.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(input));
    stream.avail_in = static_cast<unsigned>(given_in);
    stream.next_out = reinterpret_cast<char*>(output);
    stream.avail_out = static_cast<unsigned>(given_out);
    int code = BZ2_bzDecompress(&stream);
    // Input that runs out inside a member still gives BZ_OK, so truncation shows as a step without
    // progress or end, not as a failure.
    if (code != BZ_OK && code != BZ_STREAM_END) return failure(bzip2_reason(code));
    MemberStep step;
    step.consumed = given_in - stream.avail_in;
    step.produced = given_out - stream.avail_out;
    step.ended = code == BZ_STREAM_END;
    return step;
}

// Every pointer and flag is cleared along with its memory, so a second call frees nothing twice.
// Afterwards gzip and zstd need their setup again, while xz and bzip2 can begin a member directly.
void release_states(DecoderStates& states) {
    states.gzip.reset();
    if (states.zstd) ZSTD_freeDStream(states.zstd);
    states.zstd = nullptr;
    if (states.xz_started) lzma_end(&states.xz);
    states.xz_started = false;
    if (states.bzip2_started) BZ2_bzDecompressEnd(&states.bzip2);
    states.bzip2_started = false;
}
