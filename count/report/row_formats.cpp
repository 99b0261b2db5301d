#include "count/report/row_formats.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "count/report/text_codecs.h"

bool parse_row_format(std::string_view word, RowFormat& format) {
    static constexpr std::pair<std::string_view, RowFormat> names[] = {
        {"text", RowFormat::text}, {"tsv", RowFormat::tsv}, {"csv", RowFormat::csv}, {"jsonl", RowFormat::jsonl}};
    for (const auto& [name, value] : names) {
        if (word != name) continue;
        format = value;
        return true;
    }
    return false;
}

std::string header_line(const RowStyle& style) {
    if (style.format != RowFormat::tsv && style.format != RowFormat::csv) return {};
    std::string separator = style.format == RowFormat::tsv ? "\t" : ",";
    std::string line = "count";
    if (style.percent) line += separator + "percent";
    if (style.cumulative) line += separator + "cumulative";
    return line + separator + "line";
}

std::uint32_t share_hundredths(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return 0;
    // 10000 × part / whole + 1/2, rounded down, is (20000 × part + whole) / (2 × whole): exact in
    // 128 bits for any 64-bit part and whole.
    using Wide = unsigned __int128;
    Wide share = (Wide{part} * 20000 + whole) / (Wide{whole} * 2);
    return static_cast<std::uint32_t>(std::min<Wide>(share, UINT32_MAX));
}

// ---- Pieces of a row ---------------------------------------------------------------------

namespace {

char* put_bytes(char* at, std::string_view bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
}

// The count's digits, at most 20.
char* put_digits(char* at, std::uint64_t value) {
    char digits[20];
    std::size_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    return put_bytes(at, {digits + sizeof digits - n, n});
}

// A share as "D.DD", "DD.DD" or "100.00".
char* put_share(char* at, std::uint32_t hundredths) {
    at = put_digits(at, hundredths / 100);
    *at++ = '.';
    *at++ = static_cast<char>('0' + hundredths / 10 % 10);
    *at++ = static_cast<char>('0' + hundredths % 10);
    return at;
}

// Right-aligned in at least `width` columns.
char* put_aligned(char* at, std::string_view field, std::size_t width) {
    if (field.size() < width) {
        std::memset(at, ' ', width - field.size());
        at += width - field.size();
    }
    return put_bytes(at, field);
}

constexpr std::size_t count_width = 7;   // as the plain text rows have it
constexpr std::size_t share_width = 6;   // "100.00"

struct Shares {
    std::uint32_t own;
    std::uint32_t running;
};

Shares shares_of(const RowStyle& style, const StyledRow& row) {
    return {share_hundredths(row.count, style.total), share_hundredths(row.running, style.total)};
}

char* put_text_head(char* at, const RowStyle& style, const StyledRow& row) {
    char field[24];
    at = put_aligned(at, {field, static_cast<std::size_t>(put_digits(field, row.count) - field)}, count_width);
    at = put_bytes(at, "  ");
    Shares shares = shares_of(style, row);
    for (auto [shown, share] : {std::pair{style.percent, shares.own}, std::pair{style.cumulative, shares.running}}) {
        if (!shown) continue;
        at = put_aligned(at, {field, static_cast<std::size_t>(put_share(field, share) - field)}, share_width);
        at = put_bytes(at, "%  ");
    }
    return at;
}

// TSV and CSV: the count, the shares, then the text, each followed by the separator.
char* put_separated_head(char* at, const RowStyle& style, const StyledRow& row, char separator) {
    at = put_digits(at, row.count);
    *at++ = separator;
    Shares shares = shares_of(style, row);
    if (style.percent) {
        at = put_share(at, shares.own);
        *at++ = separator;
    }
    if (style.cumulative) {
        at = put_share(at, shares.running);
        *at++ = separator;
    }
    return at;
}

char* put_json_head(char* at, const RowStyle& style, const StyledRow& row) {
    at = put_digits(put_bytes(at, "{\"count\": "), row.count);
    Shares shares = shares_of(style, row);
    if (style.percent) at = put_share(put_bytes(at, ", \"percent\": "), shares.own);
    if (style.cumulative) at = put_share(put_bytes(at, ", \"cumulative\": "), shares.running);
    return put_bytes(at, ", \"line\": \"");
}

// CSV quotes a text that would otherwise not read back as itself: one holding a separator,
// quote or line end, one with a blank at either end (which readers may trim), and the empty
// text (which some readers take for a missing value).
bool csv_needs_quotes(const char* text, std::size_t length) {
    if (length == 0) return true;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(text[0]) || blank(text[length - 1])) return true;
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] == ',' || text[i] == '"' || text[i] == '\r' || text[i] == '\n') return true;
    return false;
}

char* put_head(char* at, const RowStyle& style, const StyledRow& row, RowProgress& progress) {
    switch (style.format) {
        case RowFormat::text: return put_text_head(at, style, row);
        case RowFormat::tsv: return put_separated_head(at, style, row, '\t');
        case RowFormat::csv:
            at = put_separated_head(at, style, row, ',');
            progress.quoted = csv_needs_quotes(row.text, row.length);
            if (progress.quoted) *at++ = '"';
            return at;
        case RowFormat::jsonl: return put_json_head(at, style, row);
    }
    return at;
}

// ---- Escaped text ------------------------------------------------------------------------

// The most bytes any one byte of the text becomes ("\u001b" in JSON).
constexpr std::size_t most_bytes_per_byte = 6;

// Bytes that are written as they are: a table each, indexed by the byte.
using PlainBytes = std::array<bool, 256>;

constexpr PlainBytes tsv_plain_bytes() {
    PlainBytes plain{};
    for (unsigned b = 0; b < 256; ++b) plain[b] = b >= 0x20 && b != 0x7F && b != '\\';
    return plain;
}

constexpr PlainBytes json_plain_bytes() {
    PlainBytes plain{};
    for (unsigned b = 0; b < 256; ++b) plain[b] = b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
    return plain;
}

constexpr PlainBytes tsv_plain = tsv_plain_bytes();
constexpr PlainBytes json_plain = json_plain_bytes();

constexpr char hex_digits[] = "0123456789abcdef";

char* put_hex_byte(char* at, unsigned char byte) {
    *at++ = hex_digits[byte >> 4];
    *at++ = hex_digits[byte & 0xF];
    return at;
}

// "\t", "\\", "\r", "\n" and "\xHH" for the other control bytes; everything else, bytes above
// 0x7F included, as it is.
char* put_tsv_escape(char* at, unsigned char byte) {
    *at++ = '\\';
    switch (byte) {
        case '\t': *at++ = 't'; return at;
        case '\\': *at++ = '\\'; return at;
        case '\r': *at++ = 'r'; return at;
        case '\n': *at++ = 'n'; return at;
        default: *at++ = 'x'; return put_hex_byte(at, byte);
    }
}

char* put_json_escape(char* at, unsigned char byte) {
    *at++ = '\\';
    switch (byte) {
        case '"': *at++ = '"'; return at;
        case '\\': *at++ = '\\'; return at;
        case '\b': *at++ = 'b'; return at;
        case '\f': *at++ = 'f'; return at;
        case '\n': *at++ = 'n'; return at;
        case '\r': *at++ = 'r'; return at;
        case '\t': *at++ = 't'; return at;
        default: return put_hex_byte(put_bytes(at, "u00"), byte);
    }
}

// Each call below writes the text from `progress.text_at` on, taking bytes while fewer than
// `limit` are taken, and leaves text_at after the last byte written.

char* put_tsv_text(char* at, const unsigned char* text, std::size_t limit, RowProgress& progress) {
    std::size_t i = progress.text_at;
    for (; i < limit; ++i) {
        if (tsv_plain[text[i]]) *at++ = static_cast<char>(text[i]);
        else at = put_tsv_escape(at, text[i]);
    }
    progress.text_at = i;
    return at;
}

char* put_csv_text(char* at, const unsigned char* text, std::size_t limit, RowProgress& progress) {
    std::size_t i = progress.text_at;
    for (; i < limit; ++i) {
        *at++ = static_cast<char>(text[i]);
        if (text[i] == '"' && progress.quoted) *at++ = '"';
    }
    progress.text_at = i;
    return at;
}

constexpr char replacement_character[] = "\xEF\xBF\xBD";  // U+FFFD

// Valid UTF-8 goes out as it is; each byte that is not part of it becomes U+FFFD and marks the
// text for its base64 form. A sequence begun before `limit` is written whole.
char* put_json_text(char* at, const unsigned char* text, std::size_t length, std::size_t limit,
                    RowProgress& progress) {
    std::size_t i = progress.text_at;
    while (i < limit) {
        unsigned char byte = text[i];
        if (json_plain[byte]) {
            *at++ = static_cast<char>(byte);
            ++i;
        } else if (byte < 0x80) {
            at = put_json_escape(at, byte);
            ++i;
        } else if (std::size_t sequence = utf8_sequence(text + i, length - i); sequence > 0) {
            at = put_bytes(at, {reinterpret_cast<const char*>(text + i), sequence});
            i += sequence;
        } else {
            at = put_bytes(at, replacement_character);
            progress.invalid_utf8 = true;
            ++i;
        }
    }
    progress.text_at = i;
    return at;
}

// A row's fixed parts and the few bytes a UTF-8 sequence may run past the limit always fit
// in this much room.
constexpr std::size_t part_reserve = 128;

char* put_text_part(char* at, std::size_t left, const RowStyle& style, const StyledRow& row, RowProgress& progress) {
    const auto* text = reinterpret_cast<const unsigned char*>(row.text);
    std::size_t per_byte = style.format == RowFormat::text ? 1 : most_bytes_per_byte;
    std::size_t limit = std::min(row.length, progress.text_at + (left - part_reserve / 2) / per_byte);
    switch (style.format) {
        case RowFormat::text:
            at = put_bytes(at, {row.text + progress.text_at, limit - progress.text_at});
            progress.text_at = limit;
            break;
        case RowFormat::tsv: at = put_tsv_text(at, text, limit, progress); break;
        case RowFormat::csv: at = put_csv_text(at, text, limit, progress); break;
        case RowFormat::jsonl: at = put_json_text(at, text, row.length, limit, progress); break;
    }
    return at;
}

char* put_base64_part(char* at, std::size_t left, const StyledRow& row, RowProgress& progress) {
    std::size_t whole_groups = (left - part_reserve / 2) / 4 * 3;
    std::size_t piece = std::min(row.length - progress.text_at, whole_groups);
    at += put_base64(at, reinterpret_cast<const unsigned char*>(row.text) + progress.text_at, piece);
    progress.text_at += piece;
    return at;
}

using Stage = RowProgress::Stage;

// What ends the text's field and what comes next.
char* end_text(char* at, const RowStyle& style, RowProgress& progress) {
    progress.stage = Stage::tail;
    if (style.format == RowFormat::csv && progress.quoted) *at++ = '"';
    if (style.format != RowFormat::jsonl) return at;
    *at++ = '"';
    if (progress.invalid_utf8) progress.stage = Stage::base64_head;
    return at;
}

char* put_tail(char* at, const RowStyle& style) {
    if (style.format == RowFormat::jsonl) *at++ = '}';
    *at++ = '\n';
    return at;
}

}  // namespace

char* put_styled_row(char* at, std::size_t room, const RowStyle& style, const StyledRow& row,
                     RowProgress& progress) {
    char* end = at + room;
    while (!progress.done() && static_cast<std::size_t>(end - at) >= part_reserve) {
        std::size_t left = static_cast<std::size_t>(end - at);
        switch (progress.stage) {
            case Stage::head:
                at = put_head(at, style, row, progress);
                progress.stage = Stage::text;
                break;
            case Stage::text:
                at = put_text_part(at, left, style, row, progress);
                if (progress.text_at == row.length) at = end_text(at, style, progress);
                break;
            case Stage::base64_head:
                at = put_bytes(at, ", \"line_base64\": \"");
                progress.text_at = 0;
                progress.stage = Stage::base64;
                break;
            case Stage::base64:
                at = put_base64_part(at, left, row, progress);
                if (progress.text_at == row.length) {
                    *at++ = '"';
                    progress.stage = Stage::tail;
                }
                break;
            case Stage::tail:
                at = put_tail(at, style);
                progress.stage = Stage::done;
                break;
            case Stage::done: break;
        }
    }
    return at;
}

void append_styled_row(std::string& line, const RowStyle& style, const StyledRow& row) {
    std::string part(whole_row_room(std::min<std::size_t>(row.length, 1 << 16)), '\0');
    RowProgress progress;
    while (!progress.done()) {
        char* end = put_styled_row(part.data(), part.size(), style, row, progress);
        line.append(part.data(), static_cast<std::size_t>(end - part.data()));
    }
    line.pop_back();  // the newline
}
