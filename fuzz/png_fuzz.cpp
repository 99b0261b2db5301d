// The PNG writer on arbitrary sizes (up to a bound) and pixel buffers: a refused image leaves no
// file; every written file decodes, with zlib's own inflate and CRC, to exactly the pixels given.
//
// Input: width and height as signed 16-bit values (reduced to -4..395 and -4..195), one byte
// for how short or long the pixel buffer is, then pixel bytes (repeated to fill the buffer).
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "shot/png.h"

namespace {

// Set once by LLVMFuzzerInitialize, which has to run before the first input. The process id in the
// name keeps parallel runs off each other's file.
std::string output_path;

// Each byte is widened before its shift, since a byte promoted to int would overflow at 24 bits.
// The bytes 00 00 01 2C give 300.
std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    FUZZ_CHECK(at + 4 <= bytes.size());
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Walks the chunks, checking each CRC with zlib's; returns the IDAT data, fills the size.
std::vector<std::uint8_t> image_data(const std::vector<std::uint8_t>& file, std::uint32_t& width, std::uint32_t& height) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    FUZZ_CHECK(file.size() >= 8 && std::memcmp(file.data(), signature, 8) == 0);
    std::vector<std::uint8_t> idat;
    bool seen_end = false;
    for (std::size_t at = 8; at < file.size();) {
        // Reaching another chunk after IEND means there are bytes past the end of the image.
        FUZZ_CHECK(!seen_end);
        std::uint32_t length = be32(file, at);
        // The 12 bytes are the length, type and CRC fields, four each. The sum is taken in 64 bits
        // so a huge length cannot wrap past the check.
        FUZZ_CHECK(at + 12 + std::uint64_t{length} <= file.size());
        const std::uint8_t* type = file.data() + at + 4;
        // The CRC covers the type and the data but not the length field, hence 4 + length bytes
        // from the type.
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, type, 4 + length));
        FUZZ_CHECK(crc == be32(file, at + 8 + length));
        if (std::memcmp(type, "IHDR", 4) == 0) {
            // IHDR must sit right after the signature, which also rules out a second one.
            FUZZ_CHECK(at == 8 && length == 13);
            width = be32(file, at + 8);
            height = be32(file, at + 12);
            const std::uint8_t* rest = file.data() + at + 16;  // depth, colour type, methods
            // Eight bits per channel, RGB, no interlacing: check_written relies on this for its
            // three bytes per pixel.
            FUZZ_CHECK(rest[0] == 8 && rest[1] == 2 && rest[2] == 0 && rest[3] == 0 && rest[4] == 0);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The IDAT chunks together hold one zlib stream, so they are joined before inflating.
            idat.insert(idat.end(), type + 4, type + 4 + length);
        } else {
            // Any other chunk type fails here, optional ones included.
            FUZZ_CHECK(std::memcmp(type, "IEND", 4) == 0 && length == 0);
            seen_end = true;
        }
        at += 12 + length;
    }
    FUZZ_CHECK(seen_end);
    return idat;
}

void check_written(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& pixels) {
    std::uint32_t file_width = 0, file_height = 0;
    std::vector<std::uint8_t> idat = image_data(read_file(output_path), file_width, file_height);
    FUZZ_CHECK(file_width == static_cast<std::uint32_t>(width) && file_height == static_cast<std::uint32_t>(height));
    // A row is one filter byte and three bytes per pixel, so width 2 gives 7.
    std::size_t row = 1 + 3 * static_cast<std::size_t>(width);
    // The spare byte exposes a stream that inflates to too much: one byte extra shows in
    // raw_length, more makes uncompress fail.
    std::vector<std::uint8_t> raw(row * static_cast<std::size_t>(height) + 1);
    uLongf raw_length = raw.size();
    FUZZ_CHECK(uncompress(raw.data(), &raw_length, idat.data(), idat.size()) == Z_OK);
    FUZZ_CHECK(raw_length == raw.size() - 1);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* line = raw.data() + static_cast<std::size_t>(y) * row;
        // Filter type 0 stores the row unchanged, so it can be compared directly with the pixels.
        FUZZ_CHECK(line[0] == 0);
        FUZZ_CHECK(std::memcmp(line + 1, pixels.data() + static_cast<std::size_t>(y) * (row - 1), row - 1) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    output_path = "/tmp/linetally-png-fuzz-" + std::to_string(getpid()) + ".png";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader input{data, size};
    auto width = static_cast<std::int32_t>(static_cast<std::int16_t>(input.word()) % 400);
    // The remainder keeps its sign, so values below -4 are folded into -4..-1: -8 becomes -4 and
    // -399 becomes -1.
    width = width < -4 ? -4 - width % 4 : width;
    auto height = static_cast<std::int32_t>(static_cast<std::int16_t>(input.word()) % 200);
    height = height < -4 ? -4 - height % 4 : height;
    int slack = static_cast<std::int8_t>(input.byte()) % 4;  // -3..3 bytes against the exact size
    std::string bytes = input.rest();
    std::int64_t exact = width > 0 && height > 0 ? std::int64_t{width} * height * 3 : 0;
    // With a non-positive side `exact` is 0, and a negative slack would turn into a huge size
    // without the clamp.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(std::max<std::int64_t>(0, exact + slack)));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = bytes.empty() ? static_cast<std::uint8_t>(i) : static_cast<std::uint8_t>(bytes[i % bytes.size()]);

    // A leftover file would make a refused image look as if it had been written.
    std::remove(output_path.c_str());
    std::string error;
    bool written = write_png(output_path, width, height, pixels, error);
    // Surplus pixel bytes are accepted, missing ones are not: a 2 by 1 image needs 6, so 5 is
    // refused and 9 is written.
    bool encodable = width > 0 && height > 0 && static_cast<std::int64_t>(pixels.size()) >= exact;
    FUZZ_CHECK(written == encodable);
    if (!written) {
        FUZZ_CHECK(!error.empty() && access(output_path.c_str(), F_OK) != 0);
        return 0;
    }
    check_written(width, height, pixels);
    std::remove(output_path.c_str());
    return 0;
}
