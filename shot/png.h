#pragma once
// A self-contained PNG writer: 8-bit RGB (or RGBA), one IDAT holding a zlib stream of stored
// blocks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- Checksums ----

// CRC-32 as PNG and zlib use it (reflected polynomial 0xEDB88320), computed bit by bit.
// `crc32_update` continues a running value that starts at 0xFFFFFFFF; `crc32_finish`
// complements it. `crc32_of` is the whole computation over one buffer.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, std::size_t length);
inline uint32_t crc32_finish(uint32_t crc) { return ~crc; }
uint32_t crc32_of(const uint8_t* data, std::size_t length);

// Adler-32 of RFC 1950.
uint32_t adler32_of(const uint8_t* data, std::size_t length);

// ---- Building blocks ----

// The filtered scanlines: every row is preceded by filter byte 0.
std::vector<uint8_t> png_raw_data(int32_t width, int32_t height, const std::vector<uint8_t>& pixels);

// The zlib stream (78 01, stored blocks of at most 65535 bytes, Adler-32 trailer) around `raw`.
std::vector<uint8_t> zlib_stored_stream(const std::vector<uint8_t>& raw);

// Writes one chunk: length, type, data (when not empty), CRC over type and data.
// Returns false when a write failed.
bool write_png_chunk(std::FILE* file, const char type[4], const std::vector<uint8_t>& data);

// ---- The file ----

// `pixels` holds width x height x 3 bytes, rows top to bottom. Missing parent directories
// of `path` are created first. On failure `error` is set and no partial file is left
// behind; write and close errors count as failures.
bool write_png(const std::string& path, int32_t width, int32_t height,
               const std::vector<uint8_t>& pixels, std::string& error);

// The same file with an alpha channel (colour type 6): `pixels` holds width x height x 4
// bytes, red, green, blue and straight (not premultiplied) alpha. Used for the icon files;
// the error text reads "cannot write image " followed by the path.
bool write_png_rgba(const std::string& path, int32_t width, int32_t height,
                    const std::vector<uint8_t>& pixels, std::string& error);
