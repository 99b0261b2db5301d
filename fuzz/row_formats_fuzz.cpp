// The output formats on any bytes: every text written as a TSV or JSON Lines row reads back as
// itself, every CSV row stays one record whose field is the text; and any line given to the
// TSV and JSON Lines readers is refused or read as a count and a text that, written again,
// reads back the same.
//
// Input: one flags byte (bits 0 and 1: the shares shown; bit 2: the line is read as JSON Lines,
// else as TSV), eight bytes of count (high byte first), then the bytes.
#include <cstring>
#include <string>

#include "count/report/row_formats.h"
#include "count/report/row_reading.h"
#include "count/report/text_codecs.h"
#include "fuzz/fuzz_check.h"

namespace {

bool could_be_a_line(const std::string& text) {
    return text.find('\0') == std::string::npos && text.find('\n') == std::string::npos;
}

// Reads a copy of the line with the reader of `format` (TSV under a header of `shares`).
bool read_back(RowFormat format, std::size_t shares, std::string line, std::uint64_t& count, std::string& text) {
    CountedText row;
    bool read = format == RowFormat::tsv ? tsv_row_reader(shares)(line.data(), line.size(), row)
                                         : read_jsonl_row(line.data(), line.size(), row);
    if (!read) return false;
    FUZZ_CHECK(row.text >= line.data() && row.text + row.length <= line.data() + line.size());
    count = row.count;
    text.assign(row.text, row.length);
    return true;
}

void check_written_rows_read_back(const RowStyle& base, std::uint64_t count, const std::string& text) {
    for (RowFormat format : {RowFormat::tsv, RowFormat::jsonl}) {
        RowStyle style = base;
        style.format = format;
        std::string line;
        append_styled_row(line, style, StyledRow{count, count, text.data(), text.size()});
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        if (format == RowFormat::jsonl) FUZZ_CHECK(is_valid_utf8(line.data(), line.size()));
        std::uint64_t read_count = 0;
        std::string read_text;
        bool read = read_back(format, std::size_t{style.percent} + std::size_t{style.cumulative}, line, read_count,
                              read_text);
        FUZZ_CHECK(read == (count > 0 && could_be_a_line(text)));
        if (read) FUZZ_CHECK(read_count == count && read_text == text);
    }
    RowStyle csv = base;
    csv.format = RowFormat::csv;
    std::string line;
    append_styled_row(line, csv, StyledRow{count, count, text.data(), text.size()});
    bool quoted = line.back() == '"';
    FUZZ_CHECK(quoted || text.find_first_of(",\"\r\n") == std::string::npos);
}

void check_any_line(RowFormat format, std::size_t shares, const std::string& line) {
    std::uint64_t count = 0;
    std::string text;
    if (!read_back(format, shares, line, count, text)) return;
    FUZZ_CHECK(count > 0 && could_be_a_line(text));
    RowStyle style{format, shares > 0, shares > 1, count};
    std::string again;
    append_styled_row(again, style, StyledRow{count, count, text.data(), text.size()});
    std::uint64_t count_again = 0;
    std::string text_again;
    FUZZ_CHECK(read_back(format, shares, again, count_again, text_again));
    FUZZ_CHECK(count_again == count && text_again == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader input{data, size};
    std::uint8_t flags = input.byte();
    std::uint64_t count = 0;
    for (int i = 0; i < 8; ++i) count = count << 8 | input.byte();
    std::string bytes = input.rest();

    RowStyle style{RowFormat::text, (flags & 1) != 0, (flags & 2) != 0, count | 1};
    check_written_rows_read_back(style, count, bytes);
    std::size_t shares = std::size_t{style.percent} + std::size_t{style.cumulative};
    check_any_line((flags & 4) ? RowFormat::jsonl : RowFormat::tsv, shares, bytes);
    return 0;
}
