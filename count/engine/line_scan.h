#pragma once
// Finding a line's end and its key, then hashing the key, shared by the sequential and the
// parallel reader.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "count/engine/key_hash.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One line found in the read buffer.
struct ScannedLine {
    std::size_t raw_length = 0;  // bytes up to and including its LF
    std::size_t key_length = 0;  // bytes before its first NUL, without trailing CR and LF
    std::uint64_t hash = 0;      // of those bytes, folded when the run folds
    bool runs_on = false;        // it has met a NUL, and its LF is not among the bytes yet
    // In: bytes of the line already searched, which hold no LF and no NUL. Out, when no LF was
    // found: as many, so a line longer than the bytes read is not searched again from its start.
    std::size_t searched = 0;
};

// The first LF or NUL of a long line: the C library's memchr, which reads a vector register's
// width at a step, once for the LF and once for a NUL before it.
inline const char* find_lf_or_nul_far(const char* p, const char* end) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p) + 1));
    const auto* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(lf - p)));
    return nul ? nul : lf;
}

// The first LF or NUL at or after `p`; `*end` must be an LF, so one is always found. The first
// 64 bytes are tested sixteen at a step, none read past `end`; a longer line goes on with
// find_lf_or_nul_far.
inline const char* find_lf_or_nul(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    for (int step = 0; end - p >= 15; p += 16) {  // p + 15 <= end: the 16 bytes end at the LF at the latest
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, nul))));
        if (hits) return p + __builtin_ctz(hits);
        if (++step == 4) return find_lf_or_nul_far(p + 16, end);
    }
#endif
    while (*p != '\n' && *p != '\0') ++p;
    return p;
}

// Finds the line that starts at `begin` and hashes its key; `*end` must be an LF. Returns false
// when no LF comes before `end` and more bytes may follow. The key ends at the first NUL, with
// any CRs before it (they were not at the end of the line), or else at the run of CRs before
// the line's LF (or before the end of the stream). Past its NUL a line's bytes no longer
// matter: when its LF is not among the bytes, the line is returned all the same, with
// `runs_on` set and every byte up to `end` taken, and the caller passes over the rest of it up
// to its LF without keeping it.
template <bool fold>
inline bool scan_line(const char* begin, const char* end, bool at_end, ScannedLine& line) {
    const char* stop = find_lf_or_nul(begin + line.searched, end);
    const char* key_end = stop;
    const char* lf = stop;
    if (*stop == '\0') {
        lf = static_cast<const char*>(std::memchr(stop, '\n', static_cast<std::size_t>(end - stop) + 1));
    } else {
        while (key_end > begin && key_end[-1] == '\r') --key_end;
    }
    if (lf == end && !at_end) {
        if (*stop != '\0') {
            line.searched = static_cast<std::size_t>(stop - begin);
            return false;
        }
        line.runs_on = true;
    }
    line.key_length = static_cast<std::size_t>(key_end - begin);
    line.hash = key_hash(begin, line.key_length, fold);
    line.raw_length = static_cast<std::size_t>(lf - begin) + (lf < end ? 1 : 0);
    return true;
}
