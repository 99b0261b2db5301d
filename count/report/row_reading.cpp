#include "count/report/row_reading.h"

#include <cstring>
#include <string_view>
#include <utility>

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
    char* at;
    char* end;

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

// A decoded text, written over the bytes it was read from: `end` never passes the cursor.
struct Decoded {
    char* begin;
    char* end;

    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
    void put(char c) { *end++ = c; }
    void put(const char* bytes, std::size_t length) {
        std::memmove(end, bytes, length);
        end += length;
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

// The row's text, when it could be a counted line: one holds no NUL (a line is its bytes
// before the first) and no LF (which ends it). A line's CRs before a NUL stay part of it, so a
// text may end in CR.
bool take_text(const char* text, std::size_t length, CountedText& row) {
    if (std::memchr(text, '\0', length) || std::memchr(text, '\n', length)) return false;
    row.text = text;
    row.length = length;
    return true;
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

bool parse_tsv_header(const char* line, std::size_t length, std::size_t& share_columns) {
    static constexpr std::pair<std::string_view, std::size_t> headers[] = {{"count\tline", 0},
                                                                           {"count\tpercent\tline", 1},
                                                                           {"count\tcumulative\tline", 1},
                                                                           {"count\tpercent\tcumulative\tline", 2}};
    for (const auto& [header, shares] : headers) {
        if (std::string_view(line, length) != header) continue;
        share_columns = shares;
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

bool take_tsv_escape(Cursor& cursor, Decoded& text) {
    static constexpr std::string_view escaped = "t\\rn";
    static constexpr std::string_view meant = "\t\\\r\n";
    if (cursor.take('x')) {
        unsigned byte = 0;
        if (!take_hex(cursor, 2, byte)) return false;
        text.put(static_cast<char>(byte));
        return true;
    }
    std::size_t which = escaped.find(cursor.peek());
    if (cursor.at_end() || which == std::string_view::npos) return false;
    ++cursor.at;
    text.put(meant[which]);
    return true;
}

bool is_tsv_plain(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7F && c != '\\';
}

// Every control byte of the text is escaped, so a raw one (a tab above all) is no row.
bool take_tsv_text(Cursor& cursor, CountedText& row) {
    Decoded text{cursor.at, cursor.at};
    while (!cursor.at_end()) {
        char* run = cursor.at;
        while (cursor.at < cursor.end && is_tsv_plain(*cursor.at)) ++cursor.at;
        text.put(run, static_cast<std::size_t>(cursor.at - run));
        if (cursor.at_end()) break;
        if (!cursor.take('\\') || !take_tsv_escape(cursor, text)) return false;
    }
    return take_text(text.begin, text.size(), row);
}

}  // namespace

template <std::size_t shares>
bool read_tsv_row(char* line, std::size_t length, CountedText& row) {
    Cursor cursor{line, line + length};
    if (!take_count(cursor, row.count) || !cursor.take('\t')) return false;
    for (std::size_t i = 0; i < shares; ++i)
        if (!take_share(cursor) || !cursor.take('\t')) return false;
    return take_tsv_text(cursor, row);
}

template bool read_tsv_row<0>(char*, std::size_t, CountedText&);
template bool read_tsv_row<1>(char*, std::size_t, CountedText&);
template bool read_tsv_row<2>(char*, std::size_t, CountedText&);

CountedTextReader tsv_row_reader(std::size_t share_columns) {
    if (share_columns == 2) return read_tsv_row<2>;
    return share_columns == 1 ? read_tsv_row<1> : read_tsv_row<0>;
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

// "\uXXXX", a surrogate pair as two of them; at most 4 bytes for 6 or 12 read.
bool take_unicode_escape(Cursor& cursor, Decoded& text) {
    unsigned unit = 0;
    if (!take_hex(cursor, 4, unit) || is_low_surrogate(unit)) return false;
    if (is_high_surrogate(unit)) {
        unsigned low = 0;
        if (!cursor.take("\\u") || !take_hex(cursor, 4, low) || !is_low_surrogate(low)) return false;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    char bytes[4];
    text.put(bytes, put_utf8(bytes, unit));
    return true;
}

bool take_json_escape(Cursor& cursor, Decoded& text) {
    static constexpr std::string_view escaped = "\"\\/bfnrt";
    static constexpr std::string_view meant = "\"\\/\b\f\n\r\t";
    if (cursor.take('u')) return take_unicode_escape(cursor, text);
    std::size_t which = escaped.find(cursor.peek());
    if (cursor.at_end() || which == std::string_view::npos) return false;
    ++cursor.at;
    text.put(meant[which]);
    return true;
}

bool is_json_plain(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

// A JSON string, decoded over itself from its opening quote on. Raw control bytes are
// refused, and raw bytes above 0x7F must be UTF-8.
bool take_json_string(Cursor& cursor, Decoded& text) {
    text = Decoded{cursor.at, cursor.at};
    if (!cursor.take('"')) return false;
    for (;;) {
        char* run = cursor.at;
        while (cursor.at < cursor.end && is_json_plain(*cursor.at)) ++cursor.at;
        text.put(run, static_cast<std::size_t>(cursor.at - run));
        if (cursor.at_end()) return false;
        auto byte = static_cast<unsigned char>(*cursor.at);
        if (cursor.take('"')) return true;
        if (cursor.take('\\')) {
            if (!take_json_escape(cursor, text)) return false;
        } else if (byte >= 0x80) {
            std::size_t sequence = utf8_sequence(reinterpret_cast<const unsigned char*>(cursor.at),
                                                 static_cast<std::size_t>(cursor.end - cursor.at));
            if (sequence == 0) return false;
            text.put(cursor.at, sequence);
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

enum Member : unsigned { count_member = 1, line_member = 2, base64_member = 4, percent_member = 8, cumulative_member = 16 };

struct JsonRow {
    std::uint64_t count = 0;
    Decoded line{nullptr, nullptr}, line_base64{nullptr, nullptr};
    unsigned seen = 0;  // a Member bit for each met
};

bool take_member_value(Cursor& cursor, Member member, JsonRow& row) {
    switch (member) {
        case count_member: return take_json_count(cursor, row.count);
        case line_member: return take_json_string(cursor, row.line);
        case base64_member: return take_json_string(cursor, row.line_base64);
        default: return take_json_number(cursor);
    }
}

bool take_member(Cursor& cursor, JsonRow& row) {
    Decoded key{nullptr, nullptr};
    if (!take_json_string(cursor, key)) return false;
    skip_blanks(cursor);
    if (!cursor.take(':')) return false;
    skip_blanks(cursor);
    static constexpr std::pair<std::string_view, Member> members[] = {{"count", count_member},
                                                                      {"line", line_member},
                                                                      {"line_base64", base64_member},
                                                                      {"percent", percent_member},
                                                                      {"cumulative", cumulative_member}};
    for (const auto& [name, member] : members) {
        if (std::string_view(key.begin, key.size()) != name) continue;
        if (row.seen & member) return false;
        row.seen |= member;
        return take_member_value(cursor, member, row);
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

bool read_jsonl_row(char* line, std::size_t length, CountedText& row) {
    Cursor cursor{line, line + length};
    JsonRow json;
    if (!take_json_object(cursor, json)) return false;
    if (!(json.seen & count_member) || !(json.seen & line_member)) return false;
    row.count = json.count;
    if (!(json.seen & base64_member)) return take_text(json.line.begin, json.line.size(), row);
    std::size_t length_decoded = 0;
    if (!decode_base64(json.line_base64.begin, json.line_base64.size(), json.line_base64.begin, length_decoded))
        return false;
    return take_text(json.line_base64.begin, length_decoded, row);
}
