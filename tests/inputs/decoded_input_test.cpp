// The decoding thread over real descriptors: files and pipes, tiny and default blocks, the
// bytes already read to tell the format, damage, and a stream that expands a thousandfold.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <string>
#include <thread>
#include <vector>

#include "count/engine/decoded_input.h"
#include "tests/inputs/compressed_files.h"

namespace {

struct ReadBack {
    std::string bytes;
    std::string error;
    bool at_end = false;
    std::uint64_t compressed = 0;
};

// Tells the format of the descriptor and reads all of it decoded, `piece` bytes at a time.
ReadBack read_all(int descriptor, std::size_t piece) {
    ReadBack back;
    FormatGuess guess;
    std::vector<unsigned char> prefix;
    if (int error = guess_descriptor_format(descriptor, guess, prefix)) {
        back.error = std::strerror(error);
        return back;
    }
    if (guess.format == CompressedFormat::none) {
        back.error = "plain";
        return back;
    }
    DecodedInputHandle handle = start_decoding(descriptor, guess.format, std::move(prefix));
    std::vector<char> into(piece);
    int waits = 0;
    for (;;) {
        std::size_t got = read_decoded(handle, into.data(), piece, back.at_end, back.error, [&] { ++waits; });
        if (got == 0) break;
        back.bytes.append(into.data(), got);
    }
    back.compressed = compressed_bytes_read(handle);
    return back;
}

// How an input is decoded: on the reading thread, on a thread of its own, or with a crew
// that decodes zstd frames at once.
struct Mode {
    const char* name;
    bool own_thread;
    std::size_t frame_threads;
};

class DecodedInputTest : public testing::TestWithParam<Mode> {
protected:
    ScratchDirectory directory;
    DecodeTuning saved = decode_tuning;
    void SetUp() override { use_mode(); }
    void TearDown() override { decode_tuning = saved; }

    void use_mode() {
        decode_tuning.own_thread = GetParam().own_thread;
        decode_tuning.frame_threads = GetParam().frame_threads;
    }
    void shrink_blocks() {
        decode_tuning.read_bytes = 777;
        decode_tuning.block_bytes = 4000;
        decode_tuning.blocks_ahead = 2;
        decode_tuning.largest_held_frame = 5000;
    }
};

ReadBack read_file_at(const std::string& path, std::size_t piece) {
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ReadBack back = read_all(descriptor, piece);
    close(descriptor);
    return back;
}

// Writes the bytes into a pipe from a thread of its own and reads them back decoded.
ReadBack read_through_pipe(const std::string& bytes, std::size_t piece) {
    // A read that stops at damage closes its end while the writer may still be writing: the
    // writer then sees EPIPE, not a signal that would end the whole test.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size();) {
            ssize_t wrote = write(ends[1], bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 3001));
            if (wrote <= 0) break;
            at += static_cast<std::size_t>(wrote);
        }
        close(ends[1]);
    });
    ReadBack back = read_all(ends[0], piece);
    close(ends[0]);
    writer.join();
    return back;
}

TEST_P(DecodedInputTest, FilesAndPipesDecodeToTheirTextAtAnyBlockSize) {
    std::string text = seeded_log(21, 2000, false);
    const char* commands[] = {"gzip -6", "zstd -q", "xz", "bzip2"};
    for (bool small : {true, false}) {
        if (small) shrink_blocks();
        else decode_tuning = saved;
        use_mode();
        for (const char* command : commands) {
            std::string packed = compress_with(directory, command, text) + compress_with(directory, command, "end\n");
            write_file(directory.file("input"), packed);
            ReadBack from_file = read_file_at(directory.file("input"), small ? 313 : 1 << 20);
            EXPECT_TRUE(from_file.at_end) << command << ": " << from_file.error;
            EXPECT_TRUE(from_file.bytes == text + "end\n") << command;
            EXPECT_EQ(from_file.compressed, packed.size()) << command;
            ReadBack from_pipe = read_through_pipe(packed, small ? 4099 : 1 << 16);
            EXPECT_TRUE(from_pipe.at_end) << command << ": " << from_pipe.error;
            EXPECT_TRUE(from_pipe.bytes == text + "end\n") << command;
            EXPECT_EQ(from_pipe.compressed, packed.size()) << command;
        }
    }
}

TEST_P(DecodedInputTest, DamageEndsTheInputWithItsMessageAfterTheBytesBeforeIt) {
    shrink_blocks();
    std::string packed = compress_with(directory, "gzip", seeded_log(3, 3000));
    ReadBack cut = read_through_pipe(packed.substr(0, packed.size() - 3), 5000);
    EXPECT_FALSE(cut.at_end);
    EXPECT_EQ(cut.error, "unexpected end of compressed data");
    ReadBack garbage = read_through_pipe(packed + "x", 5000);
    EXPECT_FALSE(garbage.at_end);
    EXPECT_EQ(garbage.error, "trailing garbage after gzip data");
}

TEST_P(DecodedInputTest, ADirectoryIsAReadError) {
    int descriptor = open(directory.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(read_all(descriptor, 100).error, std::strerror(EISDIR));
    close(descriptor);
}

TEST_P(DecodedInputTest, APlainPipeKeepsTheBytesReadToTellItsFormat) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], "BZh9 is not bzip2\n", 18), 18);
    close(ends[1]);
    FormatGuess guess;
    std::vector<unsigned char> prefix;
    EXPECT_EQ(guess_descriptor_format(ends[0], guess, prefix), 0);
    EXPECT_EQ(guess.format, CompressedFormat::none);
    char rest[64];
    ssize_t got = read(ends[0], rest, sizeof rest);
    close(ends[0]);
    ASSERT_GE(got, 0);
    EXPECT_EQ(std::string(prefix.begin(), prefix.end()) + std::string(rest, static_cast<std::size_t>(got)),
              "BZh9 is not bzip2\n");
}

TEST_P(DecodedInputTest, AFileKeepsItsOffsetWhileItsFormatIsTold) {
    write_file(directory.file("plain"), "0123456789abcdef\n");
    int descriptor = open(directory.file("plain").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(lseek(descriptor, 3, SEEK_SET), 3);
    FormatGuess guess;
    std::vector<unsigned char> prefix;
    EXPECT_EQ(guess_descriptor_format(descriptor, guess, prefix), 0);
    EXPECT_TRUE(prefix.empty());
    EXPECT_EQ(lseek(descriptor, 0, SEEK_CUR), 3);
    close(descriptor);
}

// A stream of a few hundred kB that expands to 200 MB reads like any other.
TEST_P(DecodedInputTest, AStreamThatExpandsAThousandfoldIsReadInFull) {
    ASSERT_TRUE(shell(directory, "head -c 200000000 /dev/zero | tr '\\0' '\\n' | zstd -q -19 > bomb.zst"));
    ReadBack back = read_file_at(directory.file("bomb.zst"), 1 << 20);
    EXPECT_TRUE(back.at_end) << back.error;
    EXPECT_EQ(back.bytes.size(), 200000000u);
    EXPECT_EQ(back.bytes.find_first_not_of('\n'), std::string::npos);
}

// Frames of many sizes, some larger than the crew holds, a skippable frame among them, a frame
// of nothing: read back in input order, whatever thread decoded which.
TEST_P(DecodedInputTest, ZstdFramesComeBackInInputOrder) {
    shrink_blocks();
    std::string packed, text;
    for (unsigned part = 0; part < 40; ++part) {
        std::string piece = part % 7 == 3 ? "" : seeded_log(100 + part, 10 + part * 37 % 400, part % 3 != 0);
        packed += compress_with(directory, part % 2 ? "zstd -q -1" : "zstd -q -19", piece);
        text += piece;
        if (part == 20) packed += std::string("\x53\x2a\x4d\x18\x03\x00\x00\x00" "abc", 11);  // skippable
    }
    write_file(directory.file("frames.zst"), packed);
    for (std::size_t piece : {std::size_t{97}, std::size_t{1} << 20}) {
        ReadBack back = read_file_at(directory.file("frames.zst"), piece);
        EXPECT_TRUE(back.at_end) << back.error;
        EXPECT_TRUE(back.bytes == text);
    }
    ReadBack from_pipe = read_through_pipe(packed, 1234);
    EXPECT_TRUE(from_pipe.at_end) << from_pipe.error;
    EXPECT_TRUE(from_pipe.bytes == text);
}

// Damage in a later frame is what the reader meets, after the frames before it.
TEST_P(DecodedInputTest, DamageInALaterFrameIsMetInInputOrder) {
    shrink_blocks();
    std::string first = seeded_log(31, 300), second = seeded_log(32, 300);
    std::string good = compress_with(directory, "zstd -q", first);
    std::string bad = compress_with(directory, "zstd -q", second);
    bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x55);
    std::string packed = good + bad + good;
    ReadBack back = read_through_pipe(packed, 1000);
    EXPECT_FALSE(back.at_end);
    EXPECT_EQ(back.error.rfind("corrupt zstd data: ", 0), 0u) << back.error;
    EXPECT_EQ(back.bytes.substr(0, first.size()), first);
    ReadBack cut = read_through_pipe(good + good.substr(0, good.size() - 5), 1000);
    EXPECT_EQ(cut.error, "unexpected end of compressed data");
    EXPECT_EQ(cut.bytes.substr(0, first.size()), first);
    ReadBack garbage = read_through_pipe(good + good + "garbage", 1000);
    EXPECT_EQ(garbage.error, "trailing garbage after zstd data");
    EXPECT_EQ(garbage.bytes, first + first);
}

const Mode modes[] = {{"inline", false, 1}, {"thread", true, 1}, {"crew", true, 4}};

INSTANTIATE_TEST_SUITE_P(Decoding, DecodedInputTest, testing::ValuesIn(modes),
                         [](const testing::TestParamInfo<Mode>& param_info) { return param_info.param.name; });

}  // namespace
