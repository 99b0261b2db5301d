#pragma once
// Compressed formats told apart by the first bytes of a stream, never by a file's name.
#include <cstddef>
#include <cstdint>

enum class CompressedFormat { none, gzip, zstd, xz, bzip2 };

// The format's name as messages show it: "gzip", "zstd", "xz", "bzip2" (none: "plain").
const char* format_name(CompressedFormat format);

// What the first bytes of a stream say. A stream is plain as soon as a byte rules every
// format out, so a plain pipe is never kept waiting for bytes it has not sent yet.
struct FormatGuess {
    CompressedFormat format = CompressedFormat::none;
    bool decided = false;  // false: `format` is none so far, and more bytes could change that
};

// Most bytes a guess ever needs.
constexpr std::size_t format_magic_bytes = 10;

// Guesses from the first `size` bytes; `all` tells that the stream has no more.
FormatGuess guess_format(const unsigned char* bytes, std::size_t size, bool all);

// Whether `bytes` begin another member (gzip), frame (zstd, a skippable one too), stream (xz,
// bzip2) of `format`, as concatenated files hold them. Undecided (false, `decided` false)
// while fewer bytes than the magic are given and more may come.
FormatGuess guess_next_member(CompressedFormat format, const unsigned char* bytes, std::size_t size, bool all);
