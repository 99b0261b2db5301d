#pragma once
// Independent readers for the PNG files under test: libpng decodes the pixels, and a small
// chunk walker checked with zlib's CRC-32 exposes the byte layout.
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct DecodedPng {
    bool ok = false;
    std::string message;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Decodes into `format` (PNG_FORMAT_RGB, PNG_FORMAT_RGBA); the bytes land in `rgb` either way.
inline DecodedPng decode_png_file_as(const std::string& path, uint32_t format) {
    DecodedPng decoded;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        decoded.message = image.message;
        return decoded;
    }
    image.format = format;
    decoded.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
        decoded.message = image.message;
        png_image_free(&image);
        return decoded;
    }
    decoded.ok = true;
    decoded.width = image.width;
    decoded.height = image.height;
    return decoded;
}

inline DecodedPng decode_png_file(const std::string& path) {
    return decode_png_file_as(path, PNG_FORMAT_RGB);
}

inline std::vector<uint8_t> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct PngChunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crc_ok = false;
};

inline uint32_t be32_at(const std::vector<uint8_t>& bytes, std::size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
           (uint32_t{bytes[at + 2]} << 8) | uint32_t{bytes[at + 3]};
}

// Splits a file after its 8-byte signature into chunks; stops at a truncated chunk.
inline std::vector<PngChunk> split_chunks(const std::vector<uint8_t>& file) {
    std::vector<PngChunk> chunks;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        uint32_t length = be32_at(file, at);
        if (at + 12 + length > file.size()) break;
        PngChunk chunk;
        chunk.type.assign(file.begin() + static_cast<long>(at + 4), file.begin() + static_cast<long>(at + 8));
        chunk.data.assign(file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(at + 8 + length));
        uLong crc = crc32(0L, file.data() + at + 4, 4 + length);
        chunk.crc_ok = crc == be32_at(file, at + 8 + length);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}
