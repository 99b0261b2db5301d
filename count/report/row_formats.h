#pragma once
// The report's rows in every output format: text (the count right-aligned, two spaces, the
// line), TSV, CSV and JSON Lines, with the optional share of the total and running share.
// Rows are written by hand straight into the caller's block, a part at a time, so a text of
// any length goes out through a block of fixed size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class RowFormat { text, tsv, csv, jsonl };

// How the rows of one report look.
struct RowStyle {
    RowFormat format = RowFormat::text;
    bool percent = false;      // each row's share of `total`
    bool cumulative = false;   // the running share down the rows, through this row
    std::uint64_t total = 0;   // the summary's total: what the shares are of
};

// The text format without shares: the report as it always was, written by its own path.
inline bool is_plain_text(const RowStyle& style) {
    return style.format == RowFormat::text && !style.percent && !style.cumulative;
}

// "text", "tsv", "csv" or "jsonl"; false, leaving `format` as it was, for any other word.
bool parse_row_format(std::string_view word, RowFormat& format);

// The line that names the columns before the rows (TSV and CSV), without its newline; empty
// when the format has none.
std::string header_line(const RowStyle& style);

// ---- Shares ------------------------------------------------------------------------------

// `part` of `whole` in hundredths of a percent, exactly: 10000 × part / whole rounded to the
// nearest whole number, a half rounded up. 0 when `whole` is 0.
std::uint32_t share_hundredths(std::uint64_t part, std::uint64_t whole);

// ---- Rows --------------------------------------------------------------------------------

// One row to write. `running` is the sum of the counts of the rows before it and its own.
struct StyledRow {
    std::uint64_t count = 0;
    std::uint64_t running = 0;
    const char* text = nullptr;
    std::size_t length = 0;
};

// Where a row stands while it is written part by part.
struct RowProgress {
    enum class Stage : std::uint8_t { head, text, base64_head, base64, tail, done };
    Stage stage = Stage::head;
    std::size_t text_at = 0;     // bytes of the text written so far (in the current field)
    bool quoted = false;         // CSV: the text goes in quotes
    bool invalid_utf8 = false;   // JSON Lines: a byte of the text is not valid UTF-8

    bool done() const { return stage == Stage::done; }
};

// Least room put_styled_row needs per call: room for any head and tail and a few text bytes.
constexpr std::size_t row_part_room = 256;

// Room in which a row of a text of `length` bytes is written by one call.
constexpr std::size_t whole_row_room(std::size_t length) {
    return row_part_room + 8 * length;
}

// Writes the next part of `row` (with its newline at the end) into `at`, which has room for
// `room` bytes, at least row_part_room; returns the end of what it wrote. Called again until
// `progress.done()`; with whole_row_room(row.length) of room, one call writes the row.
char* put_styled_row(char* at, std::size_t room, const RowStyle& style, const StyledRow& row,
                     RowProgress& progress);

// The whole row, appended to `line`, without its newline.
void append_styled_row(std::string& line, const RowStyle& style, const StyledRow& row);
