// The line reader and the counter on any bytes: every mix of CR, LF and NUL, folded or not,
// through read buffers of many sizes, and on several threads with tiny chunks from a file and
// from a pipe, against a plain model of the same rules.
//
// Input: one flags byte (bit 0 folds case; the other bits pick the starting read-buffer size),
// one byte for the min count and one for the limit of a row selection, one byte for the
// parallel count (its low bits the chunk size, its high bits the threads), then the stream.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "count/engine/count_table.h"
#include "count/report/report.h"
#include "count/engine/parallel_reader.h"
#include "fuzz/fuzz_check.h"

namespace {

// ---- The model: the counting rules spelled out in the simplest way ----

struct ModelEntry {
    std::string text;
    std::uint64_t count = 0;
};

std::vector<std::string> model_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t lf = bytes.find('\n', at);
        std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        std::string line = bytes.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        line = line.substr(0, line.find('\0'));
        lines.push_back(line);
        at = end;
    }
    return lines;
}

std::string folded(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::map<std::string, ModelEntry> model_table(const std::vector<std::string>& lines, bool fold) {
    std::map<std::string, ModelEntry> table;
    for (const std::string& line : lines) {
        ModelEntry& entry = table[fold ? folded(line) : line];
        if (entry.count++ == 0) entry.text = line;
    }
    return table;
}

std::vector<ModelEntry> model_order(const std::map<std::string, ModelEntry>& table, SortOrder order) {
    std::vector<ModelEntry> entries;
    for (const auto& [key, entry] : table) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [order](const ModelEntry& a, const ModelEntry& b) {
        if (order == SortOrder::count && a.count != b.count) return a.count > b.count;
        return a.text < b.text;  // char_traits<char> compares as unsigned bytes
    });
    return entries;
}

// ---- A stream over the input bytes (fmemopen refuses an empty buffer) ----

struct MemoryStream {
    const std::string* bytes;
    std::size_t at;
};

ssize_t read_memory(void* cookie, char* buffer, std::size_t size) {
    auto* stream = static_cast<MemoryStream*>(cookie);
    std::size_t n = std::min(size, stream->bytes->size() - stream->at);
    std::memcpy(buffer, stream->bytes->data() + stream->at, n);
    stream->at += n;
    return static_cast<ssize_t>(n);
}

std::FILE* open_memory(MemoryStream& stream) {
    cookie_io_functions_t functions{read_memory, nullptr, nullptr, nullptr};
    return fopencookie(&stream, "r", functions);
}

// ---- Checks ----

void check_order(SortOrder order, const std::map<std::string, ModelEntry>& model) {
    std::vector<const CountEntry*> sorted;
    FUZZ_CHECK(sorted_entries(order, sorted));
    std::vector<ModelEntry> expected = model_order(model, order);
    FUZZ_CHECK(sorted.size() == expected.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        FUZZ_CHECK(entry_length(*sorted[i]) == expected[i].text.size());
        FUZZ_CHECK(std::memcmp(entry_text(*sorted[i]), expected[i].text.data(), expected[i].text.size()) == 0);
        FUZZ_CHECK(entry_text(*sorted[i])[expected[i].text.size()] == '\0');
        FUZZ_CHECK(sorted[i]->count == expected[i].count);
    }
}

void check_selection(std::int32_t min_count, std::int32_t limit, const std::map<std::string, ModelEntry>& model) {
    std::vector<const CountEntry*> sorted;
    FUZZ_CHECK(sorted_entries(SortOrder::count, sorted));
    std::vector<const CountEntry*> rows = select_rows(sorted, min_count, limit);
    std::size_t expected = 0;
    for (const ModelEntry& entry : model_order(model, SortOrder::count)) {
        if (entry.count < static_cast<std::uint32_t>(min_count)) continue;
        if (limit >= 0 && expected >= static_cast<std::size_t>(limit)) break;
        FUZZ_CHECK(expected < rows.size() && rows[expected]->count == entry.count);
        ++expected;
    }
    FUZZ_CHECK(rows.size() == expected);
    // Min count 0 and no limit keep every entry.
    FUZZ_CHECK(select_rows(sorted, 0, -1).size() == table_distinct());
}

void check_table(const std::map<std::string, ModelEntry>& model, std::size_t lines) {
    FUZZ_CHECK(table_total() == lines);
    FUZZ_CHECK(table_distinct() == model.size());
    std::uint64_t sum = 0;
    for (const auto& [key, entry] : model) {
        sum += entry.count;
        FUZZ_CHECK(count_of(key.c_str()) == entry.count);
    }
    FUZZ_CHECK(sum == table_total());
}

// ---- The parallel reader: a regular file in memory, and a pipe ----

std::FILE* open_memory_file(const std::string& bytes) {
    int fd = memfd_create("count-fuzz", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fdopen(fd, "r");
}

// The input fits in the pipe's buffer (inputs stay below 64 KiB), so no writer thread is needed.
std::FILE* open_pipe(const std::string& bytes) {
    int ends[2];
    FUZZ_CHECK(pipe(ends) == 0);
    FUZZ_CHECK(write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    return fdopen(ends[0], "r");
}

// A pipe is read on this thread until it has brought the least bytes for helpers (none here),
// in blocks of `buffer_size`, and the rest in parallel.
void count_in_parallel(const std::string& bytes, bool fold, std::uint8_t shape, bool through_pipe,
                       std::size_t buffer_size, const std::map<std::string, ModelEntry>& model, std::size_t lines) {
    if (through_pipe && bytes.size() >= 65536) return;
    parallel_tuning.chunk_bytes = 1 + shape % 32;
    parallel_tuning.least_parallel_bytes = 0;
    setenv("LINETALLY_THREADS", std::to_string(2 + (shape >> 5) % 7).c_str(), 1);
    reset_table();
    std::FILE* stream = through_pipe ? open_pipe(bytes) : open_memory_file(bytes);
    FUZZ_CHECK(stream != nullptr);
    FUZZ_CHECK(read_lines(stream, fold, buffer_size) == 0);
    std::fclose(stream);
    unsetenv("LINETALLY_THREADS");
    parallel_tuning = ParallelTuning{};
    check_table(model, lines);
    check_order(SortOrder::count, model);
    check_order(SortOrder::alpha, model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader input{data, size};
    std::uint8_t flags = input.byte();
    bool fold = flags & 1;
    std::size_t buffer_size = (flags >> 1) == 127 ? read_buffer_size : 1 + (flags >> 1) % 48;
    auto min_count = static_cast<std::int32_t>(static_cast<std::int8_t>(input.byte()) % 4);
    auto limit = static_cast<std::int32_t>(static_cast<std::int8_t>(input.byte()) % 8);
    std::uint8_t shape = input.byte();
    std::string bytes = input.rest();

    std::vector<std::string> lines = model_lines(bytes);
    std::map<std::string, ModelEntry> model = model_table(lines, fold);

    // ---- Through the reader ----
    reset_table();
    MemoryStream memory{&bytes, 0};
    std::FILE* stream = open_memory(memory);
    FUZZ_CHECK(stream != nullptr);
    FUZZ_CHECK(read_lines(stream, fold, buffer_size) == 0);
    std::fclose(stream);
    check_table(model, lines.size());
    check_order(SortOrder::count, model);
    check_order(SortOrder::alpha, model);
    check_selection(min_count, limit, model);

    // ---- On several threads, from a file and from a pipe: the same table ----
    count_in_parallel(bytes, fold, shape, false, buffer_size, model, lines.size());
    count_in_parallel(bytes, fold, shape, true, buffer_size, model, lines.size());

    // ---- Line by line: the same table ----
    reset_table();
    for (const std::string& line : lines) add_line_bytes(line.data(), line.size(), fold);
    check_table(model, lines.size());
    reset_table();
    return 0;
}
