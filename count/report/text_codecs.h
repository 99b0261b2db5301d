#pragma once
// UTF-8 sequences and base64, as the machine-readable report formats write and read them.
#include <cstddef>

// ---- UTF-8 -------------------------------------------------------------------------------

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at `at`, of the `available`
// bytes there; 0 when none starts there: a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate (U+D800 to U+DFFF) or a code point past U+10FFFF.
std::size_t utf8_sequence(const unsigned char* at, std::size_t available);

bool is_valid_utf8(const char* bytes, std::size_t length);

// Writes the UTF-8 form of `code_point` (at most U+10FFFF, no surrogate) into `at`, which has
// room for 4 bytes; returns the bytes written.
std::size_t put_utf8(char* at, unsigned code_point);

// ---- Base64 (RFC 4648, the standard alphabet, padded) --------------------------------------

constexpr std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes the base64 form of `length` bytes into `at` (room: base64_length(length)), padded
// with "=" at the end; returns the characters written. Pieces of a longer text can be encoded
// one after the other when every piece but the last holds a multiple of 3 bytes.
std::size_t put_base64(char* at, const unsigned char* bytes, std::size_t length);

// Decodes `length` base64 characters into `out`, which may be `text` itself (each group of
// four is read before its three bytes are written), and sets `written`. Only the one form
// put_base64 writes is accepted: whole groups of four, padding only at the end, unused bits
// zero, no blanks. Returns false for anything else (`out` may then hold part of it).
bool decode_base64(const char* text, std::size_t length, char* out, std::size_t& written);
