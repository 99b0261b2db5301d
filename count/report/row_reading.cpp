#include "count/report/row_reading.h"

#include <cstring>
#include <string_view>

#include "count/report/text_codecs.h"

ReportForm report_form(char first_byte) {
    if (first_byte == 'c') return ReportForm::tsv;
    if (first_byte == '{') return ReportForm::jsonl;
    return ReportForm::text;
}

// ---- What every form shares --------------------------------------------------------------

namespace {

// The bytes of one line still to be read.
struct Cursor {
    const char* at;
    const char* end;

    bool at_end() const { return at == end; }
    char peek() const { return at < end ? *at : '\0'; }
    bool take(char c) {
        if (at == end || *at != c) return false;
        ++at;
        return true;
    }
    bool take(std::string_view word) {
        if (static_cast<std::size_t>(end - at) < word.size() || std::memcmp(at, word.data(), word.size()) != 0)
            return false;
        at += word.size();
        return true;
    }
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A count as reports write it: decimal digits without a leading zero, 1 up to 2^64 - 1.
bool take_count(Cursor& cursor, std::uint64_t& count) {
    if (!is_digit(cursor.peek()) || cursor.peek() == '0') return false;
    count = 0;
    for (; is_digit(cursor.peek()); ++cursor.at) {
        auto digit = static_cast<std::uint64_t>(*cursor.at - '0');
        if (count > (UINT64_MAX - digit) / 10) return false;
        count = count * 10 + digit;
    }
    return true;
}

// A text no counted line could differ from: lines lose their trailing CR and LF bytes, and a
// line is its bytes before the first NUL.
bool could_be_a_line(const std::string& text) {
    if (!text.empty() && text.back() == '\r') return false;
    return text.find('\0') == std::string::npos && text.find('\n') == std::string::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `digits` hexadecimal digits into `value`.
bool take_hex(Cursor& cursor, int digits, unsigned& value) {
    if (cursor.end - cursor.at < digits) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int digit = hex_value(*cursor.at++);
        if (digit < 0) return false;
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return true;
}

}  // namespace

// ---- TSV ---------------------------------------------------------------------------------

bool parse_tsv_header(const char* line, std::size_t length, TsvColumns& columns) {
    std::string_view header(line, length);
    static constexpr std::string_view headers[] = {"count\tline", "count\tpercent\tline", "count\tcumulative\tline",
                                                   "count\tpercent\tcumulative\tline"};
    static constexpr std::size_t shares[] = {0, 1, 1, 2};
    for (std::size_t i = 0; i < std::size(headers); ++i) {
        if (header != headers[i]) continue;
        columns.shares = shares[i];
        return true;
    }
    return false;
}

namespace {

// A share as reports write it: one to three digits, a point and two digits.
bool take_share(Cursor& cursor) {
    int digits = 0;
    for (; is_digit(cursor.peek()) && digits <= 3; ++cursor.at) ++digits;
    if (digits == 0 || digits > 3 || !cursor.take('.')) return false;
    for (int i = 0; i < 2; ++i, ++cursor.at)
        if (!is_digit(cursor.peek())) return false;
    return true;
}

bool take_tsv_escape(Cursor& cursor, std::string& text) {
    unsigned byte = 0;
    switch (cursor.peek()) {
        case 't': byte = '\t'; break;
        case '\\': byte = '\\'; break;
        case 'r': byte = '\r'; break;
        case 'n': byte = '\n'; break;
        case 'x':
            ++cursor.at;
            if (!take_hex(cursor, 2, byte)) return false;
            text += static_cast<char>(byte);
            return true;
        default: return false;
    }
    ++cursor.at;
    text += static_cast<char>(byte);
    return true;
}

// Every control byte of the text is escaped, so a raw one (a tab above all) is no row.
bool take_tsv_text(Cursor& cursor, std::string& text) {
    text.clear();
    while (!cursor.at_end()) {
        const char* run = cursor.at;
        while (cursor.at < cursor.end && static_cast<unsigned char>(*cursor.at) >= 0x20 && *cursor.at != '\\' &&
               *cursor.at != 0x7F)
            ++cursor.at;
        text.append(run, static_cast<std::size_t>(cursor.at - run));
        if (cursor.at_end()) break;
        if (!cursor.take('\\') || !take_tsv_escape(cursor, text)) return false;
    }
    return could_be_a_line(text);
}

}  // namespace

bool parse_tsv_row(const char* line, std::size_t length, const TsvColumns& columns, std::uint64_t& count,
                   std::string& text) {
    Cursor cursor{line, line + length};
    if (!take_count(cursor, count) || !cursor.take('\t')) return false;
    for (std::size_t i = 0; i < columns.shares; ++i)
        if (!take_share(cursor) || !cursor.take('\t')) return false;
    return take_tsv_text(cursor, text);
}

// ---- JSON Lines --------------------------------------------------------------------------

namespace {

void skip_blanks(Cursor& cursor) {
    while (cursor.peek() == ' ' || cursor.peek() == '\t' || cursor.peek() == '\r' || cursor.peek() == '\n')
        ++cursor.at;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// "\uXXXX", a surrogate pair as two of them.
bool take_unicode_escape(Cursor& cursor, std::string& text) {
    unsigned unit = 0;
    if (!take_hex(cursor, 4, unit) || is_low_surrogate(unit)) return false;
    if (is_high_surrogate(unit)) {
        unsigned low = 0;
        if (!cursor.take("\\u") || !take_hex(cursor, 4, low) || !is_low_surrogate(low)) return false;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    char bytes[4];
    text.append(bytes, put_utf8(bytes, unit));
    return true;
}

bool take_json_escape(Cursor& cursor, std::string& text) {
    static constexpr std::string_view escaped = "\"\\/bfnrt";
    static constexpr std::string_view meant = "\"\\/\b\f\n\r\t";
    char c = cursor.peek();
    if (c == 'u') {
        ++cursor.at;
        return take_unicode_escape(cursor, text);
    }
    std::size_t which = escaped.find(c);
    if (which == std::string_view::npos) return false;
    ++cursor.at;
    text += meant[which];
    return true;
}

// A JSON string: raw control bytes are refused, and raw bytes above 0x7F must be UTF-8.
bool take_json_string(Cursor& cursor, std::string& text) {
    text.clear();
    if (!cursor.take('"')) return false;
    for (;;) {
        const char* run = cursor.at;
        while (cursor.at < cursor.end && static_cast<unsigned char>(*cursor.at) >= 0x20 &&
               static_cast<unsigned char>(*cursor.at) < 0x80 && *cursor.at != '"' && *cursor.at != '\\')
            ++cursor.at;
        text.append(run, static_cast<std::size_t>(cursor.at - run));
        if (cursor.at_end()) return false;
        auto byte = static_cast<unsigned char>(*cursor.at);
        if (byte == '"') {
            ++cursor.at;
            return true;
        }
        if (byte == '\\') {
            ++cursor.at;
            if (!take_json_escape(cursor, text)) return false;
        } else if (byte >= 0x80) {
            std::size_t sequence = utf8_sequence(reinterpret_cast<const unsigned char*>(cursor.at),
                                                 static_cast<std::size_t>(cursor.end - cursor.at));
            if (sequence == 0) return false;
            text.append(cursor.at, sequence);
            cursor.at += sequence;
        } else {
            return false;  // a raw control byte
        }
    }
}

void take_digits(Cursor& cursor) {
    while (is_digit(cursor.peek())) ++cursor.at;
}

// Any JSON number: an optional minus, an integer part without leading zero, an optional
// fraction and exponent.
bool take_json_number(Cursor& cursor) {
    cursor.take('-');
    if (!is_digit(cursor.peek())) return false;
    if (!cursor.take('0')) take_digits(cursor);
    if (cursor.take('.')) {
        if (!is_digit(cursor.peek())) return false;
        take_digits(cursor);
    }
    if (cursor.take('e') || cursor.take('E')) {
        if (!cursor.take('+')) cursor.take('-');
        if (!is_digit(cursor.peek())) return false;
        take_digits(cursor);
    }
    return true;
}

// The count is a plain integer: a fraction or an exponent would make it no count.
bool take_json_count(Cursor& cursor, std::uint64_t& count) {
    if (!take_count(cursor, count)) return false;
    char next = cursor.peek();
    return next != '.' && next != 'e' && next != 'E';
}

struct JsonRow {
    std::uint64_t count = 0;
    std::string line, line_base64, key;
    unsigned seen = 0;  // a bit per member
};

enum Member : unsigned { count_member = 1, line_member = 2, base64_member = 4, percent_member = 8, cumulative_member = 16 };

bool take_member(Cursor& cursor, JsonRow& row) {
    if (!take_json_string(cursor, row.key)) return false;
    skip_blanks(cursor);
    if (!cursor.take(':')) return false;
    skip_blanks(cursor);
    static constexpr std::pair<std::string_view, Member> members[] = {{"count", count_member},
                                                                      {"line", line_member},
                                                                      {"line_base64", base64_member},
                                                                      {"percent", percent_member},
                                                                      {"cumulative", cumulative_member}};
    for (const auto& [name, member] : members) {
        if (row.key != name) continue;
        if (row.seen & member) return false;
        row.seen |= member;
        switch (member) {
            case count_member: return take_json_count(cursor, row.count);
            case line_member: return take_json_string(cursor, row.line);
            case base64_member: return take_json_string(cursor, row.line_base64);
            default: return take_json_number(cursor);
        }
    }
    return false;  // a member no report writes
}

bool take_json_object(Cursor& cursor, JsonRow& row) {
    skip_blanks(cursor);
    if (!cursor.take('{')) return false;
    skip_blanks(cursor);
    if (cursor.take('}')) return false;  // no count in it
    for (;;) {
        if (!take_member(cursor, row)) return false;
        skip_blanks(cursor);
        if (cursor.take('}')) break;
        if (!cursor.take(',')) return false;
        skip_blanks(cursor);
    }
    skip_blanks(cursor);
    return cursor.at_end();
}

}  // namespace

bool parse_jsonl_row(const char* line, std::size_t length, std::uint64_t& count, std::string& text) {
    Cursor cursor{line, line + length};
    JsonRow row;
    if (!take_json_object(cursor, row)) return false;
    if (!(row.seen & count_member) || !(row.seen & line_member)) return false;
    count = row.count;
    if (row.seen & base64_member) {
        text.clear();
        if (!append_base64_decoded(row.line_base64.data(), row.line_base64.size(), text)) return false;
    } else {
        text = std::move(row.line);
    }
    return could_be_a_line(text);
}
