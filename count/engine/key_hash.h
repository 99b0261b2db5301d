#pragma once
// The hash of a key, the one the table, the line scans and the counted lines all use: its low
// 16 bits choose the bucket, its high 16 bits are the entry's tag within the bucket.
#include <cstddef>
#include <cstdint>

// A key's byte as lookups compare it: ASCII A to Z folded to a to z when `fold` is set.
inline unsigned char key_byte(unsigned char b, bool fold) {
    return fold && static_cast<unsigned char>(b - 'A') < 26 ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

// A running hash over the key's bytes, folded when asked: h = 0x739D0383, then
// h = (h ^ byte) * 0x01B3 for each byte. Its low 16 bits are the bucket hash h = 0x0383,
// h = ((h ^ byte) * 0x01B3) mod 65536; the upper bits never reach them. The line scan
// (count/engine/line_scan.h) takes the same steps as it looks for the line's end.
constexpr std::uint32_t key_hash_seed = 0x739D0383u;

inline std::uint32_t key_hash_step(std::uint32_t hash, unsigned char byte, bool fold) {
    return (hash ^ key_byte(byte, fold)) * 0x01B3u;
}

inline std::uint32_t key_hash(const char* key, std::size_t length, bool fold) {
    std::uint32_t hash = key_hash_seed;
    for (std::size_t i = 0; i < length; ++i) hash = key_hash_step(hash, static_cast<unsigned char>(key[i]), fold);
    return hash;
}

inline std::uint16_t hash_bucket(std::uint32_t hash) {
    return static_cast<std::uint16_t>(hash);
}

inline std::uint16_t hash_tag(std::uint32_t hash) {
    return static_cast<std::uint16_t>(hash >> 16);
}

// The bucket of an unfolded key.
inline std::uint16_t bucket_index(const char* key, std::size_t length) {
    return hash_bucket(key_hash(key, length, false));
}
