/*
 * Encodes 8-bit RGB or RGBA pixels as PNG files without compressing them: the image travels as
 * stored deflate blocks inside a single IDAT chunk. Both file writers share one path, which checks
 * the dimensions and buffer, creates parent directories, opens the file, writes the chunks and, on
 * failure, removes the partial file. Pixels first become filtered rows, then a zlib stream, then a
 * chunk, each built whole in memory. The size check must therefore come before any of this, since
 * it bounds both the buffers and the 32-bit chunk length.
 */
#include "shot/png.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uint8_t png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t stored_block_max = 65535;
// PNG chunk lengths are limited to 2^31 - 1.
constexpr uint64_t chunk_length_max = 0x7FFFFFFFu;

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Low byte first, as deflate wants its stored lengths, while PNG and the Adler trailer use
// big-endian: 258 becomes 02 01. Bits above the low 16 are dropped.
void put_le16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

bool write_bytes(std::FILE* file, const uint8_t* data, std::size_t length) {
    return length == 0 || std::fwrite(data, 1, length, file) == length;
}

// Bytes per pixel and the IHDR colour type of the two layouts the encoder writes.
struct PixelLayout {
    uint64_t channels;
    uint8_t colour_type;
};
constexpr PixelLayout rgb_layout{3, 2};   // truecolour
constexpr PixelLayout rgba_layout{4, 6};  // truecolour with alpha

// Each row carries one filter byte before its pixels, so a 2x3 RGB image takes 3 * (1 + 3 * 2) =
// 21 bytes. The 64-bit arithmetic holds even the largest int32_t dimensions.
uint64_t raw_length_of(int32_t width, int32_t height, PixelLayout layout) {
    return static_cast<uint64_t>(height) * (1 + layout.channels * static_cast<uint64_t>(width));
}

// Must match what zlib_stored_stream emits: 2 header bytes, 5 bytes per block, the data and a
// 4-byte checksum. Blocks round up, so 65536 raw bytes need 2 blocks and 2 + 10 + 65536 + 4 =
// 65552 bytes.
uint64_t stream_length_of(uint64_t raw_length) {
    uint64_t blocks = (raw_length + stored_block_max - 1) / stored_block_max;
    return 2 + 5 * blocks + raw_length + 4;
}

// Creates every missing parent directory of `path`; failures are left to the open.
void make_parent_directories(const std::string& path) {
    std::size_t last_slash = path.rfind('/');
    if (last_slash == std::string::npos || last_slash == 0) return;
    auto make = [](const std::string& prefix) {
        if (!prefix.empty() && prefix != ".") mkdir(prefix.c_str(), 0777);
    };
    std::string prefix;
    for (std::size_t i = 0; i < last_slash; ++i) {
        // The prefix is made before its slash is appended, so "a/b/c.png" makes "a" here and "a/b"
        // after the loop. An absolute path gives an empty prefix at its first slash, which the
        // lambda skips.
        if (path[i] == '/') make(prefix);
        prefix += path[i];
    }
    make(prefix);
}

std::vector<uint8_t> ihdr_data(int32_t width, int32_t height, PixelLayout layout) {
    std::vector<uint8_t> data;
    put_be32(data, static_cast<uint32_t>(width));
    put_be32(data, static_cast<uint32_t>(height));
    // depth 8, the colour type, deflate, filter 0, no interlace
    data.insert(data.end(), {8, layout.colour_type, 0, 0, 0});
    return data;
}

std::vector<uint8_t> raw_data(int32_t width, int32_t height, PixelLayout layout,
                              const std::vector<uint8_t>& pixels) {
    std::size_t row_bytes = static_cast<std::size_t>(layout.channels) * static_cast<std::size_t>(width);
    std::vector<uint8_t> raw(static_cast<std::size_t>(raw_length_of(width, height, layout)));
    uint8_t* out = raw.data();
    for (int32_t y = 0; y < height; ++y) {
        *out++ = 0;  // filter type None
        // Input rows are packed without padding, so row y starts at y * row_bytes; only the output
        // gains the filter byte.
        std::memcpy(out, pixels.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes);
        out += row_bytes;
    }
    return raw;
}

// Stops at the first failed write and leaves the incomplete file for write_png_file to deal with.
bool write_png_stream(std::FILE* file, int32_t width, int32_t height, PixelLayout layout,
                      const std::vector<uint8_t>& pixels) {
    if (!write_bytes(file, png_signature, sizeof png_signature)) return false;
    if (!write_png_chunk(file, "IHDR", ihdr_data(width, height, layout))) return false;
    std::vector<uint8_t> stream = zlib_stored_stream(raw_data(width, height, layout, pixels));
    if (!write_png_chunk(file, "IDAT", stream)) return false;
    return write_png_chunk(file, "IEND", {});
}

// Removes what a failed write left at `path`, but only when the path still names the
// regular file that was opened: a device such as /dev/full, a fifo or a file that was
// replaced meanwhile is never unlinked.
void remove_partial_file(const std::string& path, const struct stat& opened) {
    struct stat now {};
    if (!S_ISREG(opened.st_mode)) return;
    // lstat does not follow links, so a symbolic link at the path fails the regular-file test and
    // is left alone, as is its target.
    if (lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return;
    if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) return;
    unlink(path.c_str());
}

bool image_is_encodable(int32_t width, int32_t height, PixelLayout layout,
                        const std::vector<uint8_t>& pixels, std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "cannot encode an image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
        return false;
    }
    uint64_t pixel_bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * layout.channels;
    // A larger buffer is accepted and its tail ignored. Testing this before the stream length also
    // keeps that sum far from 64-bit overflow, because the pixels must really be in memory.
    if (pixels.size() < pixel_bytes) {
        error = "pixel buffer too small for a " + std::to_string(width) + "x" + std::to_string(height) + " image";
        return false;
    }
    if (stream_length_of(raw_length_of(width, height, layout)) > chunk_length_max) {
        error = "image too large for PNG: " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    return true;
}

// Encodes into `path`; `what` names the file in the error text ("screenshot", "image").
bool write_png_file(const std::string& path, int32_t width, int32_t height, PixelLayout layout,
                    const std::vector<uint8_t>& pixels, const std::string& what,
                    std::string& error) {
    // Checked before anything touches the disk: a refused image creates no directories and does
    // not truncate an existing file.
    if (!image_is_encodable(width, height, layout, pixels, error)) return false;
    make_parent_directories(path);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write " + what + " " + path;
        return false;
    }
    struct stat opened {};
    bool have_identity = fstat(fileno(file), &opened) == 0;
    bool written = write_png_stream(file, width, height, layout, pixels);
    // Buffered data may fail to reach the disk only here or in fclose. Both calls stand left of
    // the && so that they run even after an earlier failure; otherwise the file would stay open.
    written = (std::fflush(file) == 0) && written;
    written = (std::fclose(file) == 0) && written;
    if (written) return true;
    if (have_identity) remove_partial_file(path, opened);
    error = "cannot write " + what + " " + path;
    return false;
}

}  // namespace

// ---- Checksums ----

uint32_t crc32_update(uint32_t crc, const uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // Branch-free form of "shift, and xor the polynomial when the low bit was set".
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc;
}

uint32_t crc32_of(const uint8_t* data, std::size_t length) {
    return crc32_finish(crc32_update(0xFFFFFFFFu, data, length));
}

// Both sums end below 65521, so they fit the two 16-bit halves. The single byte 0x61 gives a = 98
// and b = 98, hence 0x00620062; no bytes at all give 1.
uint32_t adler32_of(const uint8_t* data, std::size_t length) {
    constexpr uint32_t modulus = 65521;
    // 5552 is the longest run for which b cannot overflow 32 bits before reducing.
    constexpr std::size_t run_max = 5552;
    uint32_t a = 1, b = 0;
    while (length > 0) {
        std::size_t run = length < run_max ? length : run_max;
        for (std::size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        a %= modulus;
        b %= modulus;
        data += run;
        length -= run;
    }
    return (b << 16) | a;
}

// ---- Building blocks ----

std::vector<uint8_t> png_raw_data(int32_t width, int32_t height, const std::vector<uint8_t>& pixels) {
    return raw_data(width, height, rgb_layout, pixels);
}

std::vector<uint8_t> zlib_stored_stream(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> stream;
    stream.reserve(static_cast<std::size_t>(stream_length_of(raw.size())));
    // Deflate with a 32 KiB window; the two header bytes, read as 0x7801 = 30721, must be a
    // multiple of 31.
    stream.push_back(0x78);
    stream.push_back(0x01);
    std::size_t total = raw.size();
    for (std::size_t pos = 0; pos < total;) {
        std::size_t length = total - pos > stored_block_max - 1 ? stored_block_max : total - pos;
        bool last = pos + length >= total;
        // A stored block's header is three bits padded to a whole byte, and only the final block
        // sets the lowest bit.
        stream.push_back(last ? 0x01 : 0x00);
        put_le16(stream, static_cast<uint32_t>(length));
        // The length is repeated as its one's complement, which decoders compare: 5 is written as
        // 05 00 FA FF.
        put_le16(stream, static_cast<uint32_t>(~length & 0xFFFFu));
        stream.insert(stream.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                      raw.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    }
    put_be32(stream, adler32_of(raw.data(), raw.size()));
    return stream;
}

bool write_png_chunk(std::FILE* file, const char type[4], const std::vector<uint8_t>& data) {
    std::vector<uint8_t> header;
    // The length field counts the data alone, not the type or the CRC, so IEND writes 0.
    put_be32(header, static_cast<uint32_t>(data.size()));
    header.insert(header.end(), type, type + 4);
    // The CRC runs over type and data; it is continued across both instead of copying them.
    uint32_t crc = crc32_update(0xFFFFFFFFu, header.data() + 4, 4);
    crc = crc32_finish(crc32_update(crc, data.data(), data.size()));
    std::vector<uint8_t> trailer;
    put_be32(trailer, crc);
    return write_bytes(file, header.data(), header.size()) &&
           write_bytes(file, data.data(), data.size()) &&
           write_bytes(file, trailer.data(), trailer.size());
}

// ---- The file ----

bool write_png(const std::string& path, int32_t width, int32_t height,
               const std::vector<uint8_t>& pixels, std::string& error) {
    return write_png_file(path, width, height, rgb_layout, pixels, "screenshot", error);
}

bool write_png_rgba(const std::string& path, int32_t width, int32_t height,
                    const std::vector<uint8_t>& pixels, std::string& error) {
    return write_png_file(path, width, height, rgba_layout, pixels, "image", error);
}
