#pragma once
// Finding a line's end and hashing its key in one pass over its bytes, shared by the
// sequential and the parallel reader.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "count/engine/table_internals.h"

// One line found in the read buffer.
struct ScannedLine {
    std::size_t raw_length = 0;  // bytes up to and including its LF
    std::size_t key_length = 0;  // bytes before its first NUL, without trailing CR and LF
    std::uint32_t hash = 0;      // of those bytes, folded when the run folds
    bool runs_on = false;        // it has met a NUL, and its LF is not among the bytes yet
};

// Finds the line that starts at `begin` and hashes its key in the same pass: one walk over its
// bytes, one test for every byte above CR; `*end` must be an LF. Returns false when no LF comes
// before `end` and more bytes may follow. A run of CRs is hashed as it comes, and the hash before
// its first CR is kept aside: when the run turns out to end the line (at the LF or the end of
// the stream) the key stops there. A NUL ends the key with any CRs before it, because they were
// not at the end of the line. Past its NUL a line's bytes no longer matter: when its LF is not
// among the bytes, the line is returned all the same, with `runs_on` set and every byte up to
// `end` taken, and the caller passes over the rest of it up to its LF without keeping it.
template <bool fold>
inline bool scan_line(const char* begin, const char* end, bool at_end, ScannedLine& line) {
    std::uint32_t h = key_hash_seed;
    std::uint32_t hash_before_crs = key_hash_seed;
    const char* crs_start = begin;
    const char* p = begin;
    for (;; ++p) {  // the LF placed after the buffered bytes stops this loop at `end`
        auto b = static_cast<unsigned char>(*p);
        std::uint32_t next = key_hash_step(h, b, fold);
        if (b > '\r') {
            h = next;
            continue;
        }
        if (b == '\n' || b == '\0') break;
        if (b == '\r' && (p == begin || p[-1] != '\r')) {
            hash_before_crs = h;
            crs_start = p;
        }
        h = next;
    }
    if (p < end && *p == '\0') {
        line.key_length = static_cast<std::size_t>(p - begin);
        line.hash = h;
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        line.runs_on = !p && !at_end;
        line.raw_length = p ? static_cast<std::size_t>(p - begin) + 1 : static_cast<std::size_t>(end - begin);
        return true;
    }
    if (p == end && !at_end) return false;
    bool ends_in_crs = p > begin && p[-1] == '\r';
    line.key_length = static_cast<std::size_t>((ends_in_crs ? crs_start : p) - begin);
    line.hash = ends_in_crs ? hash_before_crs : h;
    line.raw_length = static_cast<std::size_t>(p - begin) + (p < end ? 1 : 0);
    return true;
}
