// Reads of a file beyond the bytes a chunk keeps: past the rest of a line that has met a NUL,
// and the check that drops what a shrinking file handed over past its new end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "count/engine/parallel_chunks.h"

namespace {

constexpr std::size_t piece_bytes = std::size_t{64} << 10;

}  // namespace

bool pass_line_end(Chunk& chunk, int descriptor, std::uint64_t read_from) {
    auto piece = std::make_unique<char[]>(piece_bytes);
    for (std::uint64_t at = read_from + chunk.size;;) {
        ssize_t got = pread(descriptor, piece.get(), piece_bytes, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            chunk.error = errno;
            return false;
        }
        if (got == 0) {
            chunk.file_ended = true;
            chunk.shrunk = at < chunk.stream_end;
            chunk.lines_end = at;
            return true;
        }
        const void* lf = std::memchr(piece.get(), '\n', static_cast<std::size_t>(got));
        if (lf) {
            chunk.lines_end = at + static_cast<std::uint64_t>(static_cast<const char*>(lf) - piece.get()) + 1;
            return true;
        }
        at += static_cast<std::uint64_t>(got);
    }
}

int pass_line_at(int descriptor, std::uint64_t stream_end, std::uint64_t& lines_end) {
    Chunk from_there;
    from_there.stream_end = stream_end;
    if (!pass_line_end(from_there, descriptor, lines_end)) return from_there.error;
    lines_end = from_there.lines_end;
    return 0;
}

void drop_bytes_past_end(Chunk& chunk, int descriptor, std::uint64_t offset, std::size_t size_before, bool& at_end) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return;
    auto size_now = static_cast<std::uint64_t>(status.st_size);
    if (size_now >= offset + chunk.size) return;
    chunk.size = std::max(size_before, size_now > offset ? static_cast<std::size_t>(size_now - offset) : 0);
    at_end = true;
    chunk.shrunk = true;
}
