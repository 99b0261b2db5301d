#include "count/run_result.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string format_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure_args;
    va_copy(measure_args, args);
    int length = std::vsnprintf(nullptr, 0, format, measure_args);
    va_end(measure_args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

namespace {

// Lines are gathered into large chunks so a report of millions of rows costs a few
// hundred writes instead of one stdio call per row.
constexpr std::size_t chunk_limit = 1 << 16;

// Returns 0 on success, else the errno of the first failed write or flush.
int write_lines(std::FILE* stream, const std::vector<std::string>& lines) {
    std::string chunk;
    chunk.reserve(chunk_limit + 256);
    int error = 0;
    auto write_bytes = [&](const char* bytes, std::size_t size) {
        if (!error && size > 0 && std::fwrite(bytes, 1, size, stream) != size) error = errno ? errno : EIO;
    };
    for (const std::string& line : lines) {
        if (line.size() >= chunk_limit) {  // a long line goes out directly, never copied
            write_bytes(chunk.data(), chunk.size());
            chunk.clear();
            write_bytes(line.data(), line.size());
        } else {
            chunk += line;
        }
        chunk += '\n';
        if (chunk.size() >= chunk_limit) {
            write_bytes(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
    write_bytes(chunk.data(), chunk.size());
    if (std::fflush(stream) != 0 && !error) error = errno ? errno : EIO;
    return error;
}

}  // namespace

bool print_result(const RunResult& result) {
    errno = 0;
    int out_error = write_lines(stdout, result.out);
    write_lines(stderr, result.err);
    if (out_error == 0) return true;
    std::fprintf(stderr, "linetally: write error: %s\n", std::strerror(out_error));
    std::fflush(stderr);
    return false;
}
