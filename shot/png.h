#pragma once
// A self-contained PNG writer: 8-bit RGB, one IDAT holding a zlib stream of stored blocks.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

uint32_t crc32_of(const uint8_t* data, std::size_t length);
uint32_t adler32_of(const uint8_t* data, std::size_t length);

// Writes one chunk: length, type, data (when not empty), CRC over type and data.
// Returns false when a write failed.
bool write_png_chunk(std::FILE* file, const char type[4], const std::vector<uint8_t>& data);

// `pixels` holds width x height x 3 bytes, rows top to bottom. On failure `error` is set.
bool write_png(const std::string& path, int32_t width, int32_t height,
               const std::vector<uint8_t>& pixels, std::string& error);
