// The PNG writer, checked byte by byte and through independent readers (zlib, libpng).
#include "shot/png.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/shot/png_reader.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A pattern in which every row, column and channel differs, so misplaced bytes show.
std::vector<uint8_t> pattern_pixels(int32_t width, int32_t height) {
    // Widen before multiplying, so the size is not computed in 32 bits.
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    uint32_t state = 12345;
    for (auto& byte : pixels) {
        // A linear congruential generator with a fixed start: equal byte counts give equal
        // patterns on every run. The low bits of such a state repeat after few steps, so the byte
        // comes from bits 16 to 23; the first one is 220.
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return pixels;
}

class PngFiles : public ::testing::Test {
protected:
    // With an empty dir, paths such as dir + "/red.png" would point at the root directory.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    TempDir temp{"lt-png-test"};
    const std::string dir = temp.name();
};

// ---- Exact bytes and checksums ----

TEST_F(PngFiles, OneRedPixelGivesTheKnown72Bytes) {
    // The length follows from the layout: one row is a filter byte plus 3 colour bytes, so IDAT
    // holds 2 + 5 + 4 + 4 = 15 bytes and the file 8 + 25 + (12 + 15) + 12 = 72. Any change in how
    // the writer compresses or splits the data breaks this test, even if the picture still
    // decodes.
    const std::vector<uint8_t> expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
        0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
        0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE,
        0x00, 0x00, 0x00, 0x0F, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00,
        0xFF, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x8D, 0x1D, 0xE5, 0x82,
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::string path = dir + "/red.png";
    std::string error;
    ASSERT_TRUE(write_png(path, 1, 1, {0xFF, 0x00, 0x00}, error)) << error;
    EXPECT_EQ(read_file_bytes(path), expected);
}

TEST(PngChecksums, AgreeWithZlib) {
    // The empty input must give the start values, 0 for the CRC and 1 for Adler-32. IEND is what
    // the CRC of the closing chunk covers, since that chunk has no data. For the 0xFF run, an
    // unreduced second Adler sum would pass 32 bits after about 5800 bytes.
    std::vector<std::vector<uint8_t>> inputs = {
        {},
        {'a'},
        {'I', 'E', 'N', 'D'},
        std::vector<uint8_t>(100000, 0xFF),  // Adler sums that must be reduced in between
        pattern_pixels(300, 301),
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE("length " + std::to_string(input.size()));
        EXPECT_EQ(crc32_of(input.data(), input.size()), crc32(0L, input.data(), static_cast<uInt>(input.size())));
        EXPECT_EQ(adler32_of(input.data(), input.size()),
                  adler32(1L, input.data(), static_cast<uInt>(input.size())));
    }
}

// ---- Stored blocks ----

struct StoredBlock {
    // The first byte of the block: 0x01 on the last block of a stream, 0x00 on those before it.
    uint8_t header;
    // Payload bytes, without the 5 bytes of block header.
    std::size_t length;
};

// Walks the stored blocks of a zlib stream, checking that NLEN complements LEN.
std::vector<StoredBlock> walk_stored_blocks(const std::vector<uint8_t>& stream) {
    // The walk starts after the 2-byte zlib header and stops at the 4-byte Adler-32 trailer. For
    // 65536 raw bytes the blocks start at 2 and 65542, and the trailer at 65548 of 65552. The
    // stream must have at least 4 bytes, or the unsigned size() - 4 wraps round.
    std::vector<StoredBlock> blocks;
    std::size_t at = 2;
    while (at + 5 <= stream.size() - 4) {
        // Block lengths are stored low byte first, unlike the PNG chunk lengths and the checksums.
        std::size_t length = stream[at + 1] | (std::size_t{stream[at + 2]} << 8);
        std::size_t nlength = stream[at + 3] | (std::size_t{stream[at + 4]} << 8);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(length ^ 0xFFFFu, nlength) << "at " << at;
        blocks.push_back({stream[at], length});
        at += 5 + length;
    }
    // A wrong length makes the walk overshoot or stop early, which shows here.
    EXPECT_EQ(at, stream.size() - 4) << "blocks do not end at the trailer";
    return blocks;
}

TEST(ZlibStoredStream, SplitsAt65535AndInflatesBack) {
    struct Case {
        std::size_t raw_length;
        std::vector<StoredBlock> blocks;
    };
    // A block length has 16 bits, so 65535 is the most one block can hold. Exact multiples must
    // not gain an empty closing block: 131070 bytes make two full blocks, the second marked as
    // last, and one byte more makes a third.
    const std::vector<Case> cases = {
        {1, {{0x01, 1}}},
        {65534, {{0x01, 65534}}},
        {65535, {{0x01, 65535}}},
        {65536, {{0x00, 65535}, {0x01, 1}}},
        {131070, {{0x00, 65535}, {0x01, 65535}}},
        {131071, {{0x00, 65535}, {0x00, 65535}, {0x01, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("raw length " + std::to_string(c.raw_length));
        std::vector<uint8_t> raw(c.raw_length);
        // i * 31 alone repeats every 256 bytes; the i / 251 term shifts later stretches, so data
        // copied from a wrong offset is noticed. Byte 0 is 0, but byte 256 is 1.
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 31 + i / 251);
        std::vector<uint8_t> stream = zlib_stored_stream(raw);
        // Guards the two header reads below and the subtraction in walk_stored_blocks.
        ASSERT_GE(stream.size(), 6u);
        EXPECT_EQ(stream[0], 0x78);
        EXPECT_EQ(stream[1], 0x01);
        std::vector<StoredBlock> blocks = walk_stored_blocks(stream);
        // Fatal, because the loop indexes both lists by the same i.
        ASSERT_EQ(blocks.size(), c.blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].header, c.blocks[i].header) << "block " << i;
            EXPECT_EQ(blocks[i].length, c.blocks[i].length) << "block " << i;
        }
        // The spare byte lets a stream that inflates to one byte too many fail in the comparison
        // with its contents shown.
        std::vector<uint8_t> inflated(raw.size() + 1);
        // In: the room available. Out: the bytes written, to which the buffer is cut before
        // comparing. uncompress also checks the Adler-32 trailer.
        uLongf inflated_length = static_cast<uLongf>(inflated.size());
        ASSERT_EQ(uncompress(inflated.data(), &inflated_length, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
        inflated.resize(inflated_length);
        EXPECT_EQ(inflated, raw);
    }
}

// ---- Whole files ----

TEST_F(PngFiles, ImagesDecodeToTheSamePixelsWithTheDescribedLayout) {
    struct Case {
        int32_t width, height;
        std::vector<StoredBlock> blocks;
    };
    // Raw length is height * (1 + 3 * width), the 1 being each row's filter byte: 771 * 85 =
    // 65535, 256 * 256 = 65536, 150 * 601 = 90150 and 2 * 10 = 20.
    const std::vector<Case> cases = {
        {28, 771, {{0x01, 65535}}},                    // raw data of exactly 65535 bytes
        {85, 256, {{0x00, 65535}, {0x01, 1}}},         // 65536 bytes
        {200, 150, {{0x00, 65535}, {0x01, 24615}}},    // the smallest window: 90150 bytes
        {3, 2, {{0x01, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> pixels = pattern_pixels(c.width, c.height);
        // All cases write to the same path. The last image is far smaller than the one before it,
        // so leftover bytes of the old file would upset the size check.
        std::string path = dir + "/image.png";
        std::string error;
        ASSERT_TRUE(write_png(path, c.width, c.height, pixels, error)) << error;

        std::vector<uint8_t> file = read_file_bytes(path);
        std::vector<PngChunk> chunks = split_chunks(file);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        for (const auto& chunk : chunks) EXPECT_TRUE(chunk.crc_ok) << chunk.type;
        std::size_t raw_length = static_cast<std::size_t>(c.height) * (1 + 3 * static_cast<std::size_t>(c.width));
        // zlib header, 5 bytes per block, raw data, trailer. For 3x2 this is 2 + 5 + 20 + 4 = 31,
        // and the whole file is 8 + 25 + 12 + 31 + 12 = 88 bytes.
        EXPECT_EQ(chunks[1].data.size(), 2 + 5 * c.blocks.size() + raw_length + 4);
        EXPECT_EQ(file.size(), 8 + 25 + 12 + chunks[1].data.size() + 12);

        std::vector<StoredBlock> blocks = walk_stored_blocks(chunks[1].data);
        ASSERT_EQ(blocks.size(), c.blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].header, c.blocks[i].header);
            EXPECT_EQ(blocks[i].length, c.blocks[i].length);
        }

        DecodedPng decoded = decode_png_file(path);
        ASSERT_TRUE(decoded.ok) << decoded.message;
        EXPECT_EQ(decoded.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(decoded.height, static_cast<uint32_t>(c.height));
        EXPECT_TRUE(decoded.rgb == pixels) << "decoded pixels differ";
    }
}

TEST_F(PngFiles, MissingParentDirectoriesAreCreated) {
    // Two directory levels are missing, and the "." between them must not stop their creation.
    std::string path = dir + "/shots/./day1/a.png";
    std::string error;
    ASSERT_TRUE(write_png(path, 2, 2, pattern_pixels(2, 2), error)) << error;
    EXPECT_TRUE(fs::is_directory(dir + "/shots/day1"));
    EXPECT_TRUE(decode_png_file(path).ok);
}

// The RGB file built here from the format's own rules, with zlib's checksums: the encoder's
// RGB path (shared with the RGBA one) must give exactly these bytes.
std::vector<uint8_t> reference_rgb_png(int32_t width, int32_t height, const std::vector<uint8_t>& pixels) {
    // Appends the most significant byte first, as PNG integers and the Adler-32 trailer require.
    auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    };
    // The length counts the data alone, while the CRC covers type and data but not the length.
    auto chunk = [&](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        // Takes the four letters without the literal's terminating zero.
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<uint32_t>(crc32(0L, body.data(), static_cast<uInt>(body.size()))));
    };
    std::vector<uint8_t> raw;
    const std::size_t row = 3 * static_cast<std::size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        // Filter type 0: the row's bytes follow unchanged.
        raw.push_back(0);
        const auto at = static_cast<std::size_t>(y);
        raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at * row),
                   pixels.begin() + static_cast<std::ptrdiff_t>((at + 1) * row));
    }
    std::vector<uint8_t> stream = {0x78, 0x01};
    for (std::size_t pos = 0; pos < raw.size(); pos += 65535) {
        std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        // Only the block that reaches the end of raw is marked as last. With 65536 raw bytes the
        // flags are 0 at position 0 and 1 at position 65535.
        stream.push_back(pos + n == raw.size() ? 1 : 0);
        // The length and its complement, low byte first; the casts keep just the wanted byte of
        // each. A length of 1 gives 01 00 FE FF.
        stream.insert(stream.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                     static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
        stream.insert(stream.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                      raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
    // The checksum is taken over the raw rows, filter bytes included, not over the stream with its
    // block headers.
    be32(stream, static_cast<uint32_t>(adler32(1L, raw.data(), static_cast<uInt>(raw.size()))));
    std::vector<uint8_t> file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    be32(ihdr, static_cast<uint32_t>(width));
    be32(ihdr, static_cast<uint32_t>(height));
    // 8 bits a channel, colour type 2 for RGB, standard compression and filtering, no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(file, "IHDR", ihdr);
    chunk(file, "IDAT", stream);
    chunk(file, "IEND", {});
    return file;
}

TEST_F(PngFiles, RgbFilesMatchTheReferenceOnSeededRandomImages) {
    uint32_t state = 20261224;
    auto next = [&](uint32_t limit) {
        state = state * 1664525u + 1013904223u;
        // The result runs from 1 to limit, so no size is ever 0, which write_png refuses. The low
        // 8 bits of the state are dropped because they vary least.
        return 1 + (state >> 8) % limit;
    };
    // Sizes around one stored block (65535 raw bytes: 21845 pixels wide with the filter byte
    // is 65536) and small odd shapes.
    std::vector<std::pair<int32_t, int32_t>> sizes = {{21844, 1}, {21845, 1}, {1, 1}, {200, 150}};
    for (int i = 0; i < 24; ++i) sizes.emplace_back(static_cast<int32_t>(next(300)), static_cast<int32_t>(next(300)));
    for (auto [width, height] : sizes) {
        std::vector<uint8_t> pixels = pattern_pixels(width, height);
        // The mask is never 0, so every byte changes, and because the state runs on from image to
        // image, equal sizes still get different pixels.
        for (auto& byte : pixels) byte = static_cast<uint8_t>(byte ^ next(255));
        std::string path = dir + "/random.png";
        std::string error;
        ASSERT_TRUE(write_png(path, width, height, pixels, error)) << error;
        // Compared inside EXPECT_TRUE so that a mismatch prints the size, not two whole files.
        EXPECT_TRUE(read_file_bytes(path) == reference_rgb_png(width, height, pixels)) << width << "x" << height;
    }
}

// ---- With an alpha channel (the icon files) ----

TEST_F(PngFiles, OneHalfTransparentRedPixelGivesTheKnown73Bytes) {
    // One byte longer than the RGB file, for the alpha value: IDAT holds 2 + 5 + 5 + 4 = 16 bytes,
    // and 8 + 25 + (12 + 16) + 12 = 73.
    const std::vector<uint8_t> expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
        0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
        0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89,
        0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00,
        0xFF, 0x00, 0x00, 0x80, 0x04, 0x81, 0x01, 0x80, 0x19, 0x2F, 0x85, 0xB0,
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::string path = dir + "/red.png";
    std::string error;
    ASSERT_TRUE(write_png_rgba(path, 1, 1, {0xFF, 0x00, 0x00, 0x80}, error)) << error;
    EXPECT_EQ(read_file_bytes(path), expected);
}

TEST_F(PngFiles, RgbaImagesDecodeToTheSamePixelsAndAlpha) {
    // 128 x 128 x 4 + 128 filter bytes = 65664: two stored blocks.
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 1}, {2, 2}, {7, 7}, {16, 16}, {128, 128}, {1, 5000}};
    for (auto [width, height] : sizes) {
        std::string path = dir + "/rgba-" + std::to_string(width) + "x" + std::to_string(height) + ".png";
        std::vector<uint8_t> pixels = pattern_pixels(width, height);
        // RGBA needs 4 bytes a pixel but pattern_pixels gives 3, so a third as many again are
        // appended: for 2x2, 12 + 4 = 16. They come from a second vector, because a vector may not
        // insert a range of its own elements.
        std::vector<uint8_t> more = pattern_pixels(height, width);
        pixels.insert(pixels.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(pixels.size() / 3));
        std::string error;
        ASSERT_TRUE(write_png_rgba(path, width, height, pixels, error)) << error;
        for (const auto& chunk : split_chunks(read_file_bytes(path))) EXPECT_TRUE(chunk.crc_ok) << chunk.type;
        DecodedPng decoded = decode_png_file_as(path, PNG_FORMAT_RGBA);
        ASSERT_TRUE(decoded.ok) << decoded.message;
        EXPECT_EQ(decoded.width, static_cast<uint32_t>(width));
        EXPECT_EQ(decoded.height, static_cast<uint32_t>(height));
        EXPECT_TRUE(decoded.rgb == pixels) << width << "x" << height << ": decoded pixels differ";
    }
}

TEST_F(PngFiles, RgbaFailuresNameTheImageAndShortBuffersAreRefused) {
    std::string error;
    EXPECT_FALSE(write_png_rgba("/proc/no-such-dir/a.png", 1, 1, {1, 2, 3, 4}, error));
    // This writer says "image" where write_png says "screenshot".
    EXPECT_EQ(error, "cannot write image /proc/no-such-dir/a.png");
    // Three bytes a pixel are enough for RGB but not for RGBA.
    EXPECT_FALSE(write_png_rgba(dir + "/short.png", 2, 2, pattern_pixels(2, 2), error));
    EXPECT_FALSE(fs::exists(dir + "/short.png"));
}

// ---- Failures ----

TEST_F(PngFiles, UnopenablePathsFailWithTheirMessageAndLeaveNoFile) {
    std::ofstream(dir + "/plain") << "x";
    // The directory is empty, so a cleanup with remove() after the failed open would delete it;
    // the last check shows that it survives.
    fs::create_directory(dir + "/taken.png");
    const std::vector<std::string> paths = {
        dir + "/plain/sub/a.png",  // a parent is a regular file
        dir + "/taken.png",        // the path is a directory
        "/proc/no-such-dir/a.png",
    };
    for (const auto& path : paths) {
        std::string error;
        EXPECT_FALSE(write_png(path, 2, 2, pattern_pixels(2, 2), error)) << path;
        EXPECT_EQ(error, "cannot write screenshot " + path);
    }
    EXPECT_FALSE(fs::exists(dir + "/plain/sub"));
    EXPECT_TRUE(fs::is_directory(dir + "/taken.png"));
}

TEST_F(PngFiles, ImagesThatCannotBeEncodedAreRefusedBeforeAnythingIsCreated) {
    struct Case {
        int32_t width, height;
        std::size_t buffer_bytes;
    };
    // The buffers of the first three cases fit the product of the sizes, sign aside, so the sizes
    // themselves must be refused. The last buffer is one byte short of 4 * 4 * 3 = 48.
    const std::vector<Case> cases = {{0, 5, 0}, {5, 0, 0}, {-1, 4, 12}, {4, 4, 47}};
    for (const auto& c : cases) {
        std::string path = dir + "/new/a.png";
        std::string error;
        EXPECT_FALSE(write_png(path, c.width, c.height, std::vector<uint8_t>(c.buffer_bytes), error))
            << c.width << "x" << c.height;
        EXPECT_FALSE(error.empty());
        // Since write_png creates missing parent directories, the absence of "new" shows that the
        // arguments were checked first.
        EXPECT_FALSE(fs::exists(dir + "/new"));
    }
}

TEST(PngWriteErrors, AFullDeviceIsReportedAndNeverRemoved) {
    std::string error;
    // /dev/full opens normally but fails every write for lack of space. These 72 bytes can wait in
    // a stream buffer until a flush or close, while the 90 KB image below is too large for a usual
    // one, so early and late errors are both tried.
    EXPECT_FALSE(write_png("/dev/full", 1, 1, {1, 2, 3}, error));
    EXPECT_EQ(error, "cannot write screenshot /dev/full");
    EXPECT_FALSE(write_png("/dev/full", 200, 150, pattern_pixels(200, 150), error));
    EXPECT_EQ(error, "cannot write screenshot /dev/full");
    // The writer deletes partial files after an error, so this makes sure the device node is still
    // there and still a character device.
    struct stat device {};
    ASSERT_EQ(stat("/dev/full", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode));
}

// A file size limit makes the disk "full" after a few bytes; run in a child process so
// the limit does not reach the test runner. Exit 0 means the writer failed as it should.
int write_under_size_limit(const std::string& path) {
    pid_t child = fork();
    if (child == 0) {
        // By default this signal kills the process at the limit; ignored, it lets the write fail
        // with an error the writer can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The image takes about 90 KB, so the error comes after part of the file has been written.
        struct rlimit limit {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        std::string error;
        // The codes tell the failures apart: 10 the limit could not be set, 11 the writer claimed
        // success, 12 the message was wrong. _exit skips the exit handlers and buffered output
        // copied from the test runner.
        if (write_png(path, 200, 150, pattern_pixels(200, 150), error)) _exit(11);
        _exit(error == "cannot write screenshot " + path ? 0 : 12);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal is returned as 100 plus its number, which cannot be mistaken for the codes
    // above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(PngFiles, APartialFileAfterAWriteErrorIsRemoved) {
    std::string fresh = dir + "/fresh.png";
    EXPECT_EQ(write_under_size_limit(fresh), 0);
    EXPECT_FALSE(fs::exists(fresh));

    std::string existing = dir + "/existing.png";
    // An older file at the path is not brought back: after the failed overwrite it must be gone,
    // so no cut-off picture is left under its name.
    std::ofstream(existing) << "an older screenshot";
    EXPECT_EQ(write_under_size_limit(existing), 0);
    EXPECT_FALSE(fs::exists(existing));
}

}  // namespace
