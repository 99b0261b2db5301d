#include "count/front/merge_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "count/report/report.h"

namespace {

// Up to a header and its LF, and one byte more to tell a longer line.
constexpr std::size_t header_room = longest_tsv_header + 2;

bool is_regular_file(int descriptor) {
    struct stat status {};
    return descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

// A regular file is read ahead with pread, so the descriptor's offset (where the engine's
// readers begin) moves only past a header.
std::size_t peek_file(int descriptor, char* bytes, off_t& offset) {
    offset = lseek(descriptor, 0, SEEK_CUR);
    if (offset < 0) return 0;
    ssize_t got = pread(descriptor, bytes, header_room, offset);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// The header's length without its LF, of the `size` bytes at `bytes`; `size` for a header that
// ends the input without one.
std::size_t header_length(const char* bytes, std::size_t size) {
    const void* lf = std::memchr(bytes, '\n', size);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) : size;
}

bool start_file(int descriptor, MergeInput& input) {
    char bytes[header_room];
    off_t offset = 0;
    std::size_t size = peek_file(descriptor, bytes, offset);
    if (size == 0) return true;
    ReportForm form = report_form(bytes[0]);
    if (form == ReportForm::jsonl) input.read = read_jsonl_row;
    if (form != ReportForm::tsv) return true;
    std::size_t length = header_length(bytes, size);
    std::size_t share_columns = 0;
    if (!parse_tsv_header(bytes, length, share_columns)) return false;
    input.read = tsv_row_reader(share_columns);
    input.lines_before = 1;
    std::size_t taken = length < size ? length + 1 : length;
    return lseek(descriptor, offset + static_cast<off_t>(taken), SEEK_SET) >= 0;
}

// A pipe is read through the stream: its first byte is put back unless it begins a header.
bool start_stream(std::FILE* stream, MergeInput& input) {
    int first = std::fgetc(stream);
    if (first == EOF) return true;
    ReportForm form = report_form(static_cast<char>(first));
    if (form == ReportForm::jsonl) input.read = read_jsonl_row;
    if (form != ReportForm::tsv) return std::ungetc(first, stream) != EOF;
    char bytes[header_room];
    std::size_t length = 0;
    for (int c = first; c != EOF && c != '\n' && length < sizeof bytes; c = std::fgetc(stream))
        bytes[length++] = static_cast<char>(c);
    std::size_t share_columns = 0;
    if (!parse_tsv_header(bytes, length, share_columns)) return false;
    input.read = tsv_row_reader(share_columns);
    input.lines_before = 1;
    return true;
}

}  // namespace

bool start_merge_input(std::FILE* stream, MergeInput& input) {
    input = MergeInput{read_text_row, 0};
    int descriptor = fileno(stream);
    return is_regular_file(descriptor) ? start_file(descriptor, input) : start_stream(stream, input);
}
