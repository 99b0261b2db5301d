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
    // 128 bits for any 64-bit part and whole, and in 64 bits (much faster) while they are small.
    constexpr std::uint64_t small = std::uint64_t{1} << 48;
    if (part < small && whole < small)
        return static_cast<std::uint32_t>(std::min<std::uint64_t>((part * 20000 + whole) / (whole * 2), UINT32_MAX));
    using Wide = unsigned __int128;
    Wide share = (Wide{part} * 20000 + whole) / (Wide{whole} * 2);
    return static_cast<std::uint32_t>(std::min<Wide>(share, UINT32_MAX));
}

// ---- Pieces of a row ---------------------------------------------------------------------

namespace {

// Eight bytes at a time: most texts need no escape at all, so they are checked and copied a
// word at a time, and only a word that holds a byte to escape goes byte by byte.
constexpr std::uint64_t every_byte = 0x0101010101010101ull;
constexpr std::uint64_t high_bits = 0x8080808080808080ull;

std::uint64_t load_word(const unsigned char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether a byte of the word is below `n` (at most 0x80).
bool has_byte_below(std::uint64_t word, unsigned n) {
    return ((word - every_byte * n) & ~word & high_bits) != 0;
}

bool has_byte(std::uint64_t word, unsigned char value) {
    return has_byte_below(word ^ (every_byte * value), 1);
}

bool is_tsv_plain_word(std::uint64_t word) {
    return !has_byte_below(word, 0x20) && !has_byte(word, 0x7F) && !has_byte(word, '\\');
}

bool is_json_plain_word(std::uint64_t word) {
    return (word & high_bits) == 0 && !has_byte_below(word, 0x20) && !has_byte(word, '"') && !has_byte(word, '\\');
}

bool is_csv_plain_word(std::uint64_t word) {
    return !has_byte(word, ',') && !has_byte(word, '"') && !has_byte(word, '\r') && !has_byte(word, '\n');
}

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

// The shares a row shows, each worked out only when shown.
std::uint32_t own_share(const RowStyle& style, const StyledRow& row) {
    return share_hundredths(row.count, style.total);
}

std::uint32_t running_share(const RowStyle& style, const StyledRow& row) {
    return share_hundredths(row.running, style.total);
}

// A share right-aligned in its column, "%" and the two spaces after it.
char* put_aligned_share(char* at, std::uint32_t share) {
    char field[24];
    at = put_aligned(at, {field, static_cast<std::size_t>(put_share(field, share) - field)}, share_width);
    return put_bytes(at, "%  ");
}

char* put_text_head(char* at, const RowStyle& style, const StyledRow& row) {
    char field[24];
    at = put_aligned(at, {field, static_cast<std::size_t>(put_digits(field, row.count) - field)}, count_width);
    at = put_bytes(at, "  ");
    if (style.percent) at = put_aligned_share(at, own_share(style, row));
    if (style.cumulative) at = put_aligned_share(at, running_share(style, row));
    return at;
}

// TSV and CSV: the count, the shares, then the text, each followed by the separator.
char* put_separated_head(char* at, const RowStyle& style, const StyledRow& row, char separator) {
    at = put_digits(at, row.count);
    *at++ = separator;
    if (style.percent) {
        at = put_share(at, own_share(style, row));
        *at++ = separator;
    }
    if (style.cumulative) {
        at = put_share(at, running_share(style, row));
        *at++ = separator;
    }
    return at;
}

char* put_json_head(char* at, const RowStyle& style, const StyledRow& row) {
    at = put_digits(put_bytes(at, "{\"count\": "), row.count);
    if (style.percent) at = put_share(put_bytes(at, ", \"percent\": "), own_share(style, row));
    if (style.cumulative) at = put_share(put_bytes(at, ", \"cumulative\": "), running_share(style, row));
    return put_bytes(at, ", \"line\": \"");
}

// CSV quotes a text that would otherwise not read back as itself: one holding a separator,
// quote or line end, one with a blank at either end (which readers may trim), and the empty
// text (which some readers take for a missing value).
bool csv_needs_quotes(const char* text, std::size_t length) {
    if (length == 0) return true;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(text[0]) || blank(text[length - 1])) return true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8)
        if (!is_csv_plain_word(load_word(bytes + i))) return true;
    for (; i < length; ++i)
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

// Copies the eight bytes at `text` when the word passes; false, copying nothing, otherwise.
template <bool (*plain_word)(std::uint64_t)>
bool copy_plain_word(char*& at, const unsigned char* text, std::size_t i, std::size_t limit) {
    if (i + 8 > limit || !plain_word(load_word(text + i))) return false;
    std::memcpy(at, text + i, 8);
    at += 8;
    return true;
}

char* put_tsv_text(char* at, const unsigned char* text, std::size_t limit, RowProgress& progress) {
    std::size_t i = progress.text_at;
    while (i < limit) {
        if (copy_plain_word<is_tsv_plain_word>(at, text, i, limit)) {
            i += 8;
            continue;
        }
        if (tsv_plain[text[i]]) *at++ = static_cast<char>(text[i]);
        else at = put_tsv_escape(at, text[i]);
        ++i;
    }
    progress.text_at = i;
    return at;
}

char* put_csv_text(char* at, const unsigned char* text, std::size_t limit, RowProgress& progress) {
    std::size_t i = progress.text_at;
    if (!progress.quoted) {
        at = put_bytes(at, {reinterpret_cast<const char*>(text + i), limit - i});
        progress.text_at = limit;
        return at;
    }
    while (i < limit) {
        if (copy_plain_word<is_csv_plain_word>(at, text, i, limit)) {
            i += 8;
            continue;
        }
        *at++ = static_cast<char>(text[i]);
        if (text[i] == '"') *at++ = '"';
        ++i;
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
        if (copy_plain_word<is_json_plain_word>(at, text, i, limit)) {
            i += 8;
            continue;
        }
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

// The text from progress.text_at up to `limit`, escaped as the format has it.
char* put_text_until(char* at, std::size_t limit, const RowStyle& style, const StyledRow& row,
                     RowProgress& progress) {
    const auto* text = reinterpret_cast<const unsigned char*>(row.text);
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

// As much of the text as surely fits in `left` bytes, the reserve kept.
char* put_text_part(char* at, std::size_t left, const RowStyle& style, const StyledRow& row, RowProgress& progress) {
    std::size_t per_byte = style.format == RowFormat::text ? 1 : most_bytes_per_byte;
    std::size_t room = left - part_reserve / 2;
    std::size_t rest = row.length - progress.text_at;
    std::size_t limit = rest * per_byte <= room ? row.length : progress.text_at + room / per_byte;
    return put_text_until(at, limit, style, row, progress);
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

// The whole row in one go, when there is room for it: no part of it waits for more room.
char* put_whole_row(char* at, const RowStyle& style, const StyledRow& row, RowProgress& progress) {
    at = put_head(at, style, row, progress);
    at = put_text_until(at, row.length, style, row, progress);
    at = end_text(at, style, progress);
    if (progress.stage == Stage::base64_head) {
        at = put_bytes(at, ", \"line_base64\": \"");
        at += put_base64(at, reinterpret_cast<const unsigned char*>(row.text), row.length);
        *at++ = '"';
    }
    at = put_tail(at, style);
    progress.stage = Stage::done;
    return at;
}

}  // namespace

char* put_styled_row(char* at, std::size_t room, const RowStyle& style, const StyledRow& row,
                     RowProgress& progress) {
    if (progress.stage == Stage::head && room >= whole_row_room(row.length))
        return put_whole_row(at, style, row, progress);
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
