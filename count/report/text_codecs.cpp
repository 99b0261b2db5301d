/*
 * Checks and writes UTF-8 and converts bytes to and from base64, in buffers the caller supplies.
 * For UTF-8, the lead byte alone fixes the sequence's length and the range of its second byte;
 * utf8_sequence joins the two tests, and is_valid_utf8 steps through a text with it. For base64,
 * one alphabet serves both directions, since the decoding table is built from it at compile time.
 * No state is kept between calls.
 */
#include "count/report/text_codecs.h"

#include <array>
#include <cstdint>

// ---- UTF-8 -------------------------------------------------------------------------------

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

bool continuation(unsigned char byte) {
    return in_range(byte, 0x80, 0xBF);
}

// The range the second byte of a sequence must lie in, which rules out overlong forms,
// surrogates and code points past U+10FFFF; the later bytes are plain continuation bytes.
struct SecondByte {
    unsigned char low, high;
};

// The bounds sit at the edges of what each lead may encode: E0 A0 starts at U+0800, ED 9F ends at
// U+D7FF, F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
SecondByte second_byte_range(unsigned char lead) {
    if (lead == 0xE0) return {0xA0, 0xBF};
    if (lead == 0xED) return {0x80, 0x9F};
    if (lead == 0xF0) return {0x90, 0xBF};
    if (lead == 0xF4) return {0x80, 0x8F};
    return {0x80, 0xBF};
}

// Returns 0 for bytes that cannot lead: continuation bytes, 0xC0 and 0xC1 (overlong forms of
// ASCII), and 0xF5 up (past U+10FFFF).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (in_range(lead, 0xC2, 0xDF)) return 2;
    if (in_range(lead, 0xE0, 0xEF)) return 3;
    if (in_range(lead, 0xF0, 0xF4)) return 4;
    return 0;
}

}  // namespace

std::size_t utf8_sequence(const unsigned char* at, std::size_t available) {
    if (available == 0) return 0;
    std::size_t length = sequence_length(at[0]);
    if (length <= 1) return length;
    // Must come before the later bytes are read: 0xE2 with only two bytes left ends here.
    if (available < length) return 0;
    SecondByte second = second_byte_range(at[0]);
    if (!in_range(at[1], second.low, second.high)) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!continuation(at[i])) return 0;
    return length;
}

bool is_valid_utf8(const char* bytes, std::size_t length) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length;) {
        if (at[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t sequence = utf8_sequence(at + i, length - i);
        if (sequence == 0) return false;
        i += sequence;
    }
    return true;
}

std::size_t put_utf8(char* at, unsigned code_point) {
    auto byte = [](unsigned value) { return static_cast<char>(static_cast<unsigned char>(value)); };
    if (code_point < 0x80) {
        at[0] = byte(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        at[0] = byte(0xC0 | code_point >> 6);
        at[1] = byte(0x80 | (code_point & 0x3F));
        return 2;
    }
    // U+20AC becomes E2 82 AC: its top 4 bits are 2, the middle 6 are 0x02 and the low 6 are 0x2C.
    if (code_point < 0x10000) {
        at[0] = byte(0xE0 | code_point >> 12);
        at[1] = byte(0x80 | (code_point >> 6 & 0x3F));
        at[2] = byte(0x80 | (code_point & 0x3F));
        return 3;
    }
    at[0] = byte(0xF0 | code_point >> 18);
    at[1] = byte(0x80 | (code_point >> 12 & 0x3F));
    at[2] = byte(0x80 | (code_point >> 6 & 0x3F));
    at[3] = byte(0x80 | (code_point & 0x3F));
    return 4;
}

// ---- Base64 ------------------------------------------------------------------------------

namespace {

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t not_base64 = 0xFF;

constexpr std::array<std::uint8_t, 256> base64_values() {
    std::array<std::uint8_t, 256> values{};
    for (auto& value : values) value = not_base64;
    // Stops at 64 so that the alphabet's closing NUL gets no value; "=" also stays not_base64.
    for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(base64_alphabet[i])] = i;
    return values;
}

constexpr std::array<std::uint8_t, 256> base64_value = base64_values();

char base64_digit(std::uint32_t group, int shift) {
    return base64_alphabet[group >> shift & 0x3F];
}

}  // namespace

std::size_t put_base64(char* at, const unsigned char* bytes, std::size_t length) {
    char* start = at;
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        at[0] = base64_digit(group, 18);
        at[1] = base64_digit(group, 12);
        at[2] = base64_digit(group, 6);
        at[3] = base64_digit(group, 0);
        at += 4;
    }
    // One or two bytes are left, filled up with zero bits: "M" (0x4D) gives digits 19 and 16, so
    // "TQ==".
    if (i < length) {
        bool two = i + 2 == length;
        std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        at[0] = base64_digit(group, 18);
        at[1] = base64_digit(group, 12);
        at[2] = two ? base64_digit(group, 6) : '=';
        at[3] = '=';
        at += 4;
    }
    return static_cast<std::size_t>(at - start);
}

bool decode_base64(const char* text, std::size_t length, char* out, std::size_t& written) {
    // After a failure this counts the bytes of the groups before the bad one.
    written = 0;
    if (length % 4 != 0) return false;
    for (std::size_t i = 0; i < length; i += 4) {
        bool last = i + 4 == length;
        std::size_t padding = 0;
        // A "=" anywhere else goes through the table and is refused there.
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t value = k < 4 - padding ? base64_value[static_cast<unsigned char>(text[i + k])] : 0;
            if (value == not_base64) return false;
            group = group << 6 | value;
        }
        // "TR==" makes the group 0x4D1000, whose low 16 bits are not zero, so only "TQ==" decodes
        // to "M".
        if (padding > 0 && (group & ((1u << (8 * padding)) - 1)) != 0) return false;  // unused bits set
        for (std::size_t k = 0; k < 3 - padding; ++k) out[written++] = static_cast<char>(group >> (16 - 8 * k) & 0xFF);
    }
    return true;
}
