#pragma once
// The hash of a key, the one the table, the line scans, the counted lines and the parallel rows
// all use: XXH3 of the key's bytes (64 bits), of the folded bytes when the run folds case,
// read eight bytes and more at a step. Its top bits choose the key's partition of the table,
// the 16 below them its tag, the lowest its slot.
#include <cstddef>
#include <cstdint>

#include "count/engine/long_key_hash.h"

// A short key is hashed inline, with no call per line: libxxhash's header holds XXH3 whole.
#define XXH_INLINE_ALL
#include <xxhash.h>

// A key's byte as lookups compare it: ASCII A to Z folded to a to z when `fold` is set.
inline unsigned char key_byte(unsigned char b, bool fold) {
    return fold && static_cast<unsigned char>(b - 'A') < 26 ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

inline std::uint64_t short_key_hash(const char* key, std::size_t length, bool fold) {
    if (!fold) return XXH3_64bits(key, length);
    unsigned char folded[short_key_bytes];
    for (std::size_t i = 0; i < length; ++i) folded[i] = key_byte(static_cast<unsigned char>(key[i]), true);
    return XXH3_64bits(folded, length);
}

inline std::uint64_t key_hash(const char* key, std::size_t length, bool fold) {
    std::uint64_t hash = length <= short_key_bytes ? short_key_hash(key, length, fold) : long_key_hash(key, length, fold);
    return hash & key_hash_bits;
}

// The 16 bits of the hash that tell the keys of a slot's neighbourhood apart.
inline std::uint16_t hash_tag(std::uint64_t hash) {
    return static_cast<std::uint16_t>(hash >> 40);
}
