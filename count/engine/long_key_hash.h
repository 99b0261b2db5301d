#pragma once
// The part of the key hash that calls libxxhash itself: keys longer than a short key, which the
// library hashes with the widest vector instructions the processor has. Kept apart from
// count/engine/key_hash.h, which inlines XXH3 for short keys from the library's header.
#include <cstddef>
#include <cstdint>

// Keys up to this long are hashed inline; XXH3 takes its long-input path above it.
constexpr std::size_t short_key_bytes = 240;

// XXH3 of a key longer than short_key_bytes, of its folded bytes when `fold` is set.
std::uint64_t long_key_hash(const char* key, std::size_t length, bool fold);

// Tests clear bits of every key's hash to make keys collide at will: in their partition, their
// tag, their slot or all of them. All bits stay otherwise.
extern std::uint64_t key_hash_bits;
