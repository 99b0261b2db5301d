#include "count/engine/compressed_format.h"

#include <cstring>
#include <string_view>

namespace {

// The magic of each format: gzip ID1 ID2 and deflate as the method; the zstd frame magic
// 0xFD2FB528 little-endian; the xz stream header magic; bzip2's "BZh", a block size digit and
// the magic of the first block (pi) or of an empty stream's end (sqrt pi).
constexpr unsigned char gzip_magic[] = {0x1F, 0x8B, 0x08};
constexpr unsigned char zstd_magic[] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr unsigned char xz_magic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr unsigned char bzip2_block_magic[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr unsigned char bzip2_end_magic[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

enum class Match { no, yes, need_more };

// Compares what there is of `bytes` with the pattern; a prefix of it needs more.
Match match_prefix(const unsigned char* bytes, std::size_t size, const unsigned char* pattern, std::size_t length) {
    std::size_t common = size < length ? size : length;
    if (std::memcmp(bytes, pattern, common) != 0) return Match::no;
    return common == length ? Match::yes : Match::need_more;
}

Match match_gzip(const unsigned char* bytes, std::size_t size) {
    return match_prefix(bytes, size, gzip_magic, sizeof gzip_magic);
}

Match match_zstd(const unsigned char* bytes, std::size_t size) {
    return match_prefix(bytes, size, zstd_magic, sizeof zstd_magic);
}

// A skippable frame: 0x184D2A5? little-endian, which the decoder passes over.
Match match_zstd_skippable(const unsigned char* bytes, std::size_t size) {
    constexpr unsigned char tail[] = {0x2A, 0x4D, 0x18};
    if (size == 0) return Match::need_more;
    if ((bytes[0] & 0xF0) != 0x50) return Match::no;
    return match_prefix(bytes + 1, size - 1, tail, sizeof tail);
}

Match match_xz(const unsigned char* bytes, std::size_t size) {
    return match_prefix(bytes, size, xz_magic, sizeof xz_magic);
}

Match match_bzip2(const unsigned char* bytes, std::size_t size) {
    constexpr unsigned char head[] = {'B', 'Z', 'h'};
    Match start = match_prefix(bytes, size, head, sizeof head);
    if (start != Match::yes) return start;
    if (size == 3) return Match::need_more;
    if (bytes[3] < '1' || bytes[3] > '9') return Match::no;
    Match block = match_prefix(bytes + 4, size - 4, bzip2_block_magic, sizeof bzip2_block_magic);
    if (block != Match::no) return block;
    return match_prefix(bytes + 4, size - 4, bzip2_end_magic, sizeof bzip2_end_magic);
}

Match match_format(CompressedFormat format, const unsigned char* bytes, std::size_t size) {
    switch (format) {
        case CompressedFormat::gzip: return match_gzip(bytes, size);
        case CompressedFormat::zstd: {
            Match frame = match_zstd(bytes, size);
            return frame != Match::no ? frame : match_zstd_skippable(bytes, size);
        }
        case CompressedFormat::xz: return match_xz(bytes, size);
        case CompressedFormat::bzip2: return match_bzip2(bytes, size);
        case CompressedFormat::none: return Match::no;
    }
    return Match::no;
}

FormatGuess settle(Match match, CompressedFormat format, bool all) {
    if (match == Match::yes) return {format, true};
    if (match == Match::need_more && !all) return {CompressedFormat::none, false};
    return {CompressedFormat::none, true};
}

}  // namespace

const char* format_name(CompressedFormat format) {
    switch (format) {
        case CompressedFormat::gzip: return "gzip";
        case CompressedFormat::zstd: return "zstd";
        case CompressedFormat::xz: return "xz";
        case CompressedFormat::bzip2: return "bzip2";
        case CompressedFormat::none: return "plain";
    }
    return "plain";
}

FormatGuess guess_format(const unsigned char* bytes, std::size_t size, bool all) {
    // A stream's first frame is never a skippable one here: only a real frame says zstd.
    constexpr CompressedFormat formats[] = {CompressedFormat::gzip, CompressedFormat::zstd, CompressedFormat::xz,
                                            CompressedFormat::bzip2};
    bool undecided = false;
    for (CompressedFormat format : formats) {
        Match match = format == CompressedFormat::zstd ? match_zstd(bytes, size) : match_format(format, bytes, size);
        if (match == Match::yes) return {format, true};
        undecided = undecided || match == Match::need_more;
    }
    return {CompressedFormat::none, !undecided || all};
}

FormatGuess guess_next_member(CompressedFormat format, const unsigned char* bytes, std::size_t size, bool all) {
    return settle(match_format(format, bytes, size), format, all);
}
