// The streaming decoder on real streams from the tools: whole, split anywhere, concatenated,
// and damaged in every way a file on disk gets damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "count/engine/stream_decoder.h"
#include "tests/inputs/compressed_files.h"

namespace {

// Runs compressed bytes through StreamDecoder and checks the text, the final status and the error
// wording. The tests get a stream from a command line tool through the fixture's pack, may damage
// a copy of it, and hand it to decode_in_pieces, which drives start_decoder and decode_bytes and
// gathers the outcome in a Decoded. Two tables supply the cases: tools for good streams and
// damages for broken ones. The random splits come from fixed seeds, so a failing case can be
// repeated.
struct Decoded {
    std::string bytes;
    // Still going after decode_in_pieces means the step limit was reached, so tests expecting
    // finished or failed catch a decoder that never ends.
    DecodeStatus status = DecodeStatus::going;
    std::string error;
};

// Decodes `packed` as the reading thread does: the input arrives in pieces of random size
// and the output has random room, so every step boundary lands somewhere new.
Decoded decode_in_pieces(const std::string& packed, unsigned seed, std::size_t largest_piece,
                         CompressedFormat format = CompressedFormat::none) {
    std::mt19937 random(seed);
    // Gives 1 to most, never 0, so the output always has room for a byte; most itself must not be
    // 0.
    auto size_up_to = [&](std::size_t most) { return 1 + random() % most; };
    Decoded decoded;
    StreamDecoder decoder;
    // The default none means the format is guessed from the bytes; a caller that names one skips
    // the guess.
    if (format == CompressedFormat::none)
        format = guess_format(reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), true).format;
    if (!start_decoder(decoder, format)) return {"", DecodeStatus::failed, decoder.error};
    // Bytes from consumed up to given are visible to the decoder but not yet taken. Both start at
    // 0, so the first step sees no input at all.
    std::size_t given = 0, consumed = 0;
    std::vector<unsigned char> room(largest_piece);
    for (int steps = 0; steps < 10000000; ++steps) {
        // Set only once the last byte has been handed over, which lets the decoder tell a cut
        // stream from one whose next piece is still to come.
        bool ends = given == packed.size();
        std::size_t out_size = size_up_to(largest_piece);
        // Input left over from the last step is offered again, together with whatever was added
        // since.
        DecodeStep step = decode_bytes(decoder, reinterpret_cast<const unsigned char*>(packed.data()) + consumed,
                                       given - consumed, ends, room.data(), out_size);
        consumed += step.consumed;
        decoded.bytes.append(reinterpret_cast<const char*>(room.data()), step.produced);
        if (step.status != DecodeStatus::going) {
            decoded.status = step.status;
            decoded.error = decoder.error;
            return decoded;
        }
        bool stuck = step.consumed == 0 && step.produced == 0;
        // A step without progress must bring more input, or the same call would just repeat;
        // otherwise a coin toss decides. With 10 bytes packed, 8 given and a piece of 5, min stops
        // at 10 instead of 13.
        if (stuck || random() % 2) given = std::min(packed.size(), given + size_up_to(largest_piece));
    }
    decoded.error = "no end";
    return decoded;
}

// Pieces may reach 8 MiB, but their sizes are still random and the first step is still empty.
Decoded decode_whole(const std::string& packed) { return decode_in_pieces(packed, 1, std::size_t{8} << 20); }

struct Tool {
    const char* command;
    CompressedFormat format;
};

// The gzip entry with a subshell compresses a named file, so its header carries the file name that
// gzip leaves out when reading a pipe.
const Tool tools[] = {
    {"gzip -1", CompressedFormat::gzip},   {"gzip -6", CompressedFormat::gzip},
    {"gzip -9", CompressedFormat::gzip},   {"(cat > access.log && gzip -c access.log)", CompressedFormat::gzip},
    {"zstd -q -3", CompressedFormat::zstd}, {"zstd -q -19 --no-check", CompressedFormat::zstd},
    {"xz -0", CompressedFormat::xz},       {"xz -6 --check=sha256", CompressedFormat::xz},
    {"bzip2 -1", CompressedFormat::bzip2}, {"bzip2 -9", CompressedFormat::bzip2},
};

class Decoder : public testing::Test {
protected:
    ScratchDirectory directory;
    std::string pack(const char* command, const std::string& text) { return compress_with(directory, command, text); }
};

TEST_F(Decoder, EveryToolsStreamDecodesToItsTextWhateverThePieces) {
    std::string text = seeded_log(7, 3000, false);
    for (const Tool& tool : tools) {
        std::string packed = pack(tool.command, text);
        ASSERT_FALSE(packed.empty()) << tool.command;
        for (unsigned seed : {1u, 2u, 3u}) {
            // Seed 1 limits input and output to 7 bytes a step, which splits even headers and
            // trailers.
            Decoded decoded = decode_in_pieces(packed, seed, seed == 1 ? 7 : 4096);
            EXPECT_EQ(decoded.status, DecodeStatus::finished) << tool.command << ": " << decoded.error;
            // Comparing inside EXPECT_TRUE keeps a failure from printing both texts in full.
            EXPECT_TRUE(decoded.bytes == text) << tool.command << " seed " << seed;
        }
    }
}

TEST_F(Decoder, ConcatenatedMembersFramesAndStreamsDecodeOneAfterAnother) {
    std::string parts[] = {seeded_log(1, 500, false), "", seeded_log(2, 700), "\r\n"};
    for (const Tool& tool : tools) {
        std::string packed, text;
        for (const std::string& part : parts) {
            packed += pack(tool.command, part);
            text += part;
        }
        // The xz format allows zero padding between streams in multiples of four bytes; these 8 go
        // right after the first stream.
        if (tool.format == CompressedFormat::xz) packed.insert(pack(tool.command, parts[0]).size(), 8, '\0');
        Decoded decoded = decode_in_pieces(packed, 5, 333);
        EXPECT_EQ(decoded.status, DecodeStatus::finished) << tool.command << ": " << decoded.error;
        EXPECT_TRUE(decoded.bytes == text) << tool.command;
    }
}

TEST_F(Decoder, AStreamOfNothingDecodesToNothing) {
    for (const Tool& tool : tools) {
        Decoded decoded = decode_whole(pack(tool.command, ""));
        EXPECT_EQ(decoded.status, DecodeStatus::finished) << tool.command << ": " << decoded.error;
        EXPECT_EQ(decoded.bytes, "") << tool.command;
    }
}

// ---- Damage --------------------------------------------------------------------------------

struct Damage {
    const char* name;
    std::string (*apply)(const std::string& packed);
    const char* message;  // what the error begins with; "corrupt" is followed by the format
};

// Ten bytes are exactly a gzip header without optional fields, so no compressed data follows.
std::string cut_to_header(const std::string& packed) { return packed.substr(0, std::min<std::size_t>(packed.size(), 10)); }
// Six bytes are the whole xz magic, the longest of the four formats.
std::string cut_to_magic(const std::string& packed) { return packed.substr(0, 6); }
std::string cut_third(const std::string& packed) { return packed.substr(0, packed.size() / 3); }
std::string cut_two_thirds(const std::string& packed) { return packed.substr(0, packed.size() * 2 / 3); }
// The missing byte belongs to the stream's ending, so the decoder must fail even if all the text
// has already come out.
std::string cut_last_byte(const std::string& packed) { return packed.substr(0, packed.size() - 1); }
std::string add_garbage(const std::string& packed) { return packed + "garbage\n"; }
// The byte is not zero, so it cannot pass for xz padding, and no format's magic starts with it.
std::string add_one_byte(const std::string& packed) { return packed + "\x01"; }

std::string flip_middle(const std::string& packed) {
    std::string damaged = packed;
    // Inverts 16 bytes, 500 to 515 of 1000; the stream needs at least 31 bytes for the range to
    // fit.
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 16; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    return damaged;
}

// The last four bytes of each tool's stream here are check bytes (gzip's size is before them,
// so the CRC is at -8): a changed one is a checksum that does not match.
std::string break_checksum(const std::string& packed) {
    std::string damaged = packed;
    // In a 1000-byte gzip stream this is index 992, the first CRC byte, with the four-byte length
    // behind it. Flipping one bit always changes the value.
    damaged[damaged.size() - 8] = static_cast<char>(damaged[damaged.size() - 8] ^ 0x40);
    return damaged;
}

const Damage damages[] = {
    {"only a header", cut_to_header, "unexpected end of compressed data"},
    {"only the magic", cut_to_magic, "unexpected end of compressed data"},
    {"cut after a third", cut_third, "unexpected end of compressed data"},
    {"cut after two thirds", cut_two_thirds, "unexpected end of compressed data"},
    {"last byte missing", cut_last_byte, "unexpected end of compressed data"},
    {"trailing garbage", add_garbage, "trailing garbage after "},
    {"one trailing byte", add_one_byte, "trailing garbage after "},
    {"flipped bytes in the middle", flip_middle, "corrupt "},
    {"bad checksum", break_checksum, "corrupt "},
};

TEST_F(Decoder, DamagedStreamsFailWithWhatIsWrong) {
    std::string text = seeded_log(11, 4000);
    const Tool one_per_format[] = {{"gzip -6", CompressedFormat::gzip},
                                   {"zstd -q -3", CompressedFormat::zstd},
                                   {"xz -6", CompressedFormat::xz},
                                   {"bzip2 -9", CompressedFormat::bzip2}};
    for (const auto& [command, format] : one_per_format) {
        std::string packed = pack(command, text);
        for (const Damage& damage : damages) {
            for (unsigned seed : {1u, 9u}) {
                // The format is passed in so that the result does not hang on guessing from
                // damaged bytes, and both piece sizes must give the same error.
                Decoded decoded = decode_in_pieces(damage.apply(packed), seed, seed == 1 ? std::size_t{8} << 20 : 1000, format);
                EXPECT_EQ(decoded.status, DecodeStatus::failed) << command << ", " << damage.name;
                // rfind from position 0 can only match at the start, so this is a prefix test.
                EXPECT_EQ(decoded.error.rfind(damage.message, 0), 0u)
                    << command << ", " << damage.name << ": " << decoded.error;
            }
        }
    }
}

TEST_F(Decoder, DamageNamesTheFormatAndTheLibrarysReason) {
    std::string text = seeded_log(12, 2000);
    EXPECT_EQ(decode_whole(add_garbage(pack("gzip", text))).error, "trailing garbage after gzip data");
    EXPECT_EQ(decode_whole(break_checksum(pack("gzip", text))).error, "corrupt gzip data: checksum mismatch");
    EXPECT_EQ(decode_whole(flip_middle(pack("xz", text))).error, "corrupt xz data: compressed data is corrupt");
    EXPECT_EQ(decode_whole(add_garbage(pack("bzip2", text))).error, "trailing garbage after bzip2 data");
    std::string zstd_error = decode_whole(break_checksum(pack("zstd -q", text))).error;
    EXPECT_EQ(zstd_error.rfind("corrupt zstd data: ", 0), 0u) << zstd_error;
    // The reason's wording is left open, but there must be one after the prefix.
    EXPECT_GT(zstd_error.size(), std::string("corrupt zstd data: ").size());
}

TEST_F(Decoder, AFailedDecoderStaysFailed) {
    StreamDecoder decoder;
    ASSERT_TRUE(start_decoder(decoder, CompressedFormat::gzip));
    std::string bad = "\x1f\x8b\x08\x00garbage that is no deflate stream at all, not at all";
    unsigned char out[64];
    DecodeStep first = decode_bytes(decoder, reinterpret_cast<const unsigned char*>(bad.data()), bad.size(), true,
                                    out, sizeof out);
    ASSERT_EQ(first.status, DecodeStatus::failed);
    // The decoder is not started again in between, so the failure has to be remembered in its own
    // state.
    DecodeStep again = decode_bytes(decoder, reinterpret_cast<const unsigned char*>(bad.data()), bad.size(), true,
                                    out, sizeof out);
    EXPECT_EQ(again.status, DecodeStatus::failed);
    EXPECT_EQ(again.produced, 0u);
}

}  // namespace
