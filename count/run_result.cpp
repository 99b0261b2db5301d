#include "count/run_result.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "count/count_table.h"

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

// ---- Rows --------------------------------------------------------------------------------

namespace {

constexpr std::size_t count_width = 7;  // the count's least width; larger counts widen it

// Writes the count right-aligned in at least seven columns and the two spaces after it into
// `at`, which has room for 22 bytes; returns the bytes written.
std::size_t put_count(char* at, std::uint64_t count) {
    char digits[20];
    std::size_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count > 0);
    std::size_t width = std::max(n, count_width);
    std::memset(at, ' ', width - n);
    std::memcpy(at + width - n, digits + sizeof digits - n, n);
    at[width] = ' ';
    at[width + 1] = ' ';
    return width + 2;
}

constexpr std::size_t count_room = 22;  // 20 digits and two spaces

}  // namespace

void append_row(std::string& text, std::uint64_t count, const char* bytes, std::size_t length) {
    char head[count_room];
    text.append(head, put_count(head, count));
    text.append(bytes, length);
}

// ---- Out lines ---------------------------------------------------------------------------

std::string OutLines::operator[](std::size_t i) const {
    std::string line;
    append_line(i, line);
    return line;
}

void OutLines::append_line(std::size_t i, std::string& text) const {
    if (i < rows_at) {
        text += lines[i];
    } else if (i - rows_at < rows.size()) {
        const CountEntry& entry = *rows[i - rows_at];
        append_row(text, entry.count, entry_text(entry), entry_length(entry));
    } else {
        text += lines[i - rows.size()];
    }
}

void OutLines::pop_back() {
    if (lines.size() > rows_at) lines.pop_back();
    else if (!rows.empty()) rows.pop_back();
    else lines.pop_back();
}

void OutLines::set_rows(std::vector<const CountEntry*> entries) {
    rows = std::move(entries);
    rows_at = lines.size();
}

bool operator==(const OutLines& a, const OutLines& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool operator==(const OutLines& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// ---- Printing ----------------------------------------------------------------------------

namespace {

// Lines are gathered into large blocks, formatted straight into them, so a report of
// millions of rows costs a few hundred writes and no call per row.
constexpr std::size_t block_limit = std::size_t{1} << 20;

// Gathers bytes into a block and writes each full block; keeps the errno of the first
// failed write or flush.
struct BlockWriter {
    std::FILE* stream;
    std::unique_ptr<char[]> block;
    std::size_t used = 0;
    int error = 0;

    explicit BlockWriter(std::FILE* to) : stream(to), block(new char[block_limit + count_room + 1]) {}

    void write_bytes(const char* bytes, std::size_t size) {
        if (!error && size > 0 && std::fwrite(bytes, 1, size, stream) != size) error = errno ? errno : EIO;
    }
    void drain() {
        write_bytes(block.get(), used);
        used = 0;
    }
    // A text longer than a block goes out directly, never copied.
    void put_text(const char* bytes, std::size_t size) {
        if (used + size > block_limit) drain();
        if (size > block_limit) {
            write_bytes(bytes, size);
            return;
        }
        std::memcpy(block.get() + used, bytes, size);
        used += size;
    }
    // Every put ends with room for a row's count and a newline left in the block.
    void end_line() {
        block[used++] = '\n';
        if (used >= block_limit) drain();
    }
    void put_line(const std::string& line) {
        put_text(line.data(), line.size());
        end_line();
    }
    void put_row(const CountEntry& entry) {
        used += put_count(block.get() + used, entry.count);
        put_text(entry_text(entry), entry_length(entry));
        end_line();
    }
    int finish() {
        drain();
        if (std::fflush(stream) != 0 && !error) error = errno ? errno : EIO;
        return error;
    }
};

// Rows are read in report order, which jumps across the table: fetching a few rows ahead
// lets those reads overlap instead of waiting for each in turn.
constexpr std::size_t prefetch_distance = 16;

void put_rows(BlockWriter& writer, const std::vector<const CountEntry*>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + prefetch_distance < rows.size()) __builtin_prefetch(rows[i + prefetch_distance]);
        writer.put_row(*rows[i]);
    }
}

int write_out_lines(std::FILE* stream, const OutLines& out) {
    BlockWriter writer(stream);
    for (std::size_t i = 0; i < out.rows_at; ++i) writer.put_line(out.lines[i]);
    put_rows(writer, out.rows);
    for (std::size_t i = out.rows_at; i < out.lines.size(); ++i) writer.put_line(out.lines[i]);
    return writer.finish();
}

int write_lines(std::FILE* stream, const std::vector<std::string>& lines) {
    BlockWriter writer(stream);
    for (const std::string& line : lines) writer.put_line(line);
    return writer.finish();
}

}  // namespace

bool print_result(const RunResult& result) {
    errno = 0;
    int out_error = write_out_lines(stdout, result.out);
    write_lines(stderr, result.err);
    if (out_error == 0) return true;
    std::fprintf(stderr, "linetally: write error: %s\n", std::strerror(out_error));
    std::fflush(stderr);
    return false;
}
