#pragma once
// Shared pieces of the fuzz targets: a check that aborts (so the fuzzer and the corpus replay
// both see a failed invariant as a crash) and a cursor over the input bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition)                                                               \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

// Reads the input front to back; past the end every read gives 0.
struct ByteReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool done() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::string rest() {
        std::string text(reinterpret_cast<const char*>(data) + at, size - at);
        at = size;
        return text;
    }
};
