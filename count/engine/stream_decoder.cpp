// The decoder's walk from member to member, over each format's step.
#include "count/engine/stream_decoder.h"

#include "count/engine/decoder_formats.h"

// These members are defined here because DecoderStates is only declared in the header, and
// unique_ptr needs the whole type to destroy it.
StreamDecoder::StreamDecoder() = default;
StreamDecoder::StreamDecoder(StreamDecoder&&) noexcept = default;
StreamDecoder& StreamDecoder::operator=(StreamDecoder&&) noexcept = default;

// A default or moved-from decoder holds no states, so there is nothing to release.
StreamDecoder::~StreamDecoder() {
    if (states) release_states(*states);
}

namespace {

// False for none as well as for a failed setup, so start_decoder reports both with the same text.
bool set_up(DecoderStates& states, CompressedFormat format) {
    switch (format) {
        case CompressedFormat::gzip: return gzip_setup(states);
        case CompressedFormat::zstd: return zstd_setup(states);
        case CompressedFormat::xz: return xz_setup(states);
        case CompressedFormat::bzip2: return bzip2_setup(states);
        case CompressedFormat::none: return false;
    }
    return false;
}

void begin_member(DecoderStates& states, CompressedFormat format) {
    switch (format) {
        case CompressedFormat::gzip: gzip_begin_member(states); return;
        case CompressedFormat::zstd: zstd_begin_member(states); return;
        case CompressedFormat::xz: xz_begin_member(states); return;
        case CompressedFormat::bzip2: bzip2_begin_member(states); return;
        case CompressedFormat::none: return;
    }
}

MemberStep step_member(DecoderStates& states, CompressedFormat format, const unsigned char* input,
                       std::size_t input_size, bool input_ends, unsigned char* output, std::size_t output_size) {
    switch (format) {
        case CompressedFormat::gzip: return gzip_step(states, input, input_size, input_ends, output, output_size);
        case CompressedFormat::zstd: return zstd_step(states, input, input_size, input_ends, output, output_size);
        case CompressedFormat::xz: return xz_step(states, input, input_size, input_ends, output, output_size);
        case CompressedFormat::bzip2: return bzip2_step(states, input, input_size, input_ends, output, output_size);
        case CompressedFormat::none: break;
    }
    MemberStep none;
    none.failed = true;
    return none;
}

// Keeps the step's consumed and produced counts, so output decoded before the damage still reaches
// the caller. The stored error makes every later decode_bytes call fail at once.
DecodeStep fail(StreamDecoder& decoder, DecodeStep step, std::string error) {
    decoder.error = std::move(error);
    step.status = DecodeStatus::failed;
    return step;
}

std::string format_words(const StreamDecoder& decoder) { return format_name(decoder.format); }

bool all_zero(const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Bytes of xz stream padding (zero bytes in groups of four) at the start of `bytes`; a shorter
// run of zeros that may still grow into a group is left for the next call.
std::size_t xz_padding(const unsigned char* bytes, std::size_t size) {
    // Ten zero bytes give 8 here; the last two stay for the caller to judge.
    std::size_t padding = 0;
    while (size - padding >= 4 && all_zero(bytes + padding, 4)) padding += 4;
    return padding;
}

}  // namespace

// Starts from a fresh decoder, which also clears one_member: a caller that wants it must set it
// after this call.
bool start_decoder(StreamDecoder& decoder, CompressedFormat format) {
    decoder = StreamDecoder{};
    decoder.format = format;
    decoder.states = std::make_unique<DecoderStates>();
    if (set_up(*decoder.states, format)) return true;
    decoder.error = "cannot allocate memory";
    return false;
}

// Each pass of the loop first settles what lies between members, if none is open, and then takes
// one step inside the member. The counts in `step` cover this call alone, while in_member and
// members carry over to the next, so a member may span many calls.
DecodeStep decode_bytes(StreamDecoder& decoder, const unsigned char* input, std::size_t input_size, bool input_ends,
                        unsigned char* output, std::size_t output_size) {
    DecodeStep step;
    if (!decoder.error.empty() || !decoder.states) return fail(decoder, step, decoder.error);
    for (;;) {
        const unsigned char* rest = input + step.consumed;
        std::size_t left = input_size - step.consumed;
        if (!decoder.in_member) {
            // between members
            if (decoder.format == CompressedFormat::xz) {
                std::size_t padding = xz_padding(rest, left);
                step.consumed += padding;
                rest += padding;
                left -= padding;
                // One to three zeros may be the start of a padding group, so they wait for more
                // input; once the input has ended they are judged like any other bytes after a
                // member.
                if (left > 0 && left < 4 && all_zero(rest, left) && !input_ends) return step;
            }
            if (left == 0) {
                // Input that ends before any member was completed counts as truncated, so an empty
                // input fails instead of finishing with no output.
                if (input_ends && decoder.members == 0) return fail(decoder, step, "unexpected end of compressed data");
                if (input_ends) step.status = DecodeStatus::finished;
                return step;
            }
            // The first member's format is known already: its magic may be cut short.
            FormatGuess next = guess_next_member(decoder.format, rest, left, input_ends);
            if (decoder.members == 0) next = {decoder.format, true};
            // Too few bytes to tell a further member from garbage: they stay unconsumed, and the
            // caller gives them again with more behind them.
            if (!next.decided) return step;
            if (next.format == CompressedFormat::none)
                return fail(decoder, step, "trailing garbage after " + format_words(decoder) + " data");
            begin_member(*decoder.states, decoder.format);
            decoder.in_member = true;
        }
        // Tested only after the part between members, so a last member that exactly fills the
        // output can still be reported as finished in the same call.
        if (step.produced == output_size) return step;
        // one step inside the member
        MemberStep member = step_member(*decoder.states, decoder.format, rest, left, input_ends,
                                        output + step.produced, output_size - step.produced);
        if (member.failed) return fail(decoder, step, "corrupt " + format_words(decoder) + " data: " + member.reason);
        step.consumed += member.consumed;
        step.produced += member.produced;
        if (member.ended) {
            decoder.in_member = false;
            ++decoder.members;
            // Goes on with the bytes behind the member: with two gzip members in one input, the
            // second pass finds in_member false, begins the second member and appends its output
            // to the first's. With one_member those bytes are left unconsumed.
            if (!decoder.one_member) continue;
            step.status = DecodeStatus::finished;
            return step;
        }
        // Any progress earns another step, since the library may have more to give from the same
        // input.
        if (member.consumed > 0 || member.produced > 0) continue;
        // The output has room at this point, so a step that moved nothing lacks input. If none
        // will follow, the member is cut short; otherwise the status stays going and the caller
        // brings more.
        if (input_ends) return fail(decoder, step, "unexpected end of compressed data");
        return step;
    }
}
