// Masking: numbers and ids replaced by placeholders, one kind after the other.
#include <cstring>

#include "count/engine/line_keys.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_letter(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hex(char c) {
    return is_digit(c) || is_hex_letter(c);
}

bool is_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool contains(std::string_view text, char c) {
    return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

// ---- UUIDs -------------------------------------------------------------------------------

constexpr std::size_t uuid_length = 36;

bool uuid_at(std::string_view text, std::size_t at) {
    if (text.size() - at < uuid_length) return false;
    for (std::size_t i = 0; i < uuid_length; ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[at + i] != '-' : !is_hex(text[at + i])) return false;
    }
    if (at > 0 && is_alnum(text[at - 1])) return false;
    return at + uuid_length == text.size() || !is_alnum(text[at + uuid_length]);
}

// ---- IPv4 addresses ----------------------------------------------------------------------

bool is_address_edge(char c) {
    return is_digit(c) || c == '.';
}

// The length of the address that begins at `at`, or 0.
std::size_t ipv4_at(std::string_view text, std::size_t at) {
    if (at > 0 && is_address_edge(text[at - 1])) return 0;
    std::size_t i = at;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (i == text.size() || text[i] != '.') return 0;
            ++i;
        }
        std::size_t digits = 0;
        while (i < text.size() && is_digit(text[i]) && digits < 4) ++i, ++digits;
        if (digits == 0 || digits > 3) return 0;
    }
    if (i < text.size() && is_address_edge(text[i])) return 0;
    return i - at;
}

// ---- One kind at a time ------------------------------------------------------------------

// Writes `text` into `out` with every match of the kind (its length at a place, or 0) replaced
// by the placeholder. False, with `out` left as it is, when there is none.
template <typename MatchAt>
bool replace_each(std::string_view text, std::string_view placeholder, std::string& out, MatchAt match_at) {
    bool replaced = false;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = match_at(text, at);
        if (length == 0) {
            ++at;
            continue;
        }
        if (!replaced) out.clear();
        replaced = true;
        out.append(text.data() + copied, at - copied);
        out.append(placeholder);
        at += length;
        copied = at;
    }
    if (replaced) out.append(text.data() + copied, text.size() - copied);
    return replaced;
}

bool mask_uuids(std::string_view text, std::string& out) {
    if (text.size() < uuid_length || !contains(text, '-')) return false;
    return replace_each(text, uuid_placeholder, out,
                        [](std::string_view t, std::size_t at) { return uuid_at(t, at) ? uuid_length : 0; });
}

bool mask_ipv4(std::string_view text, std::string& out) {
    if (!contains(text, '.')) return false;
    return replace_each(text, ipv4_placeholder, out, ipv4_at);
}

// A run of hexadecimal digits: an id when long and mixed, else its runs of digits are numbers.
void mask_hex_run(std::string_view run, std::string& out) {
    bool letter = false, digit = false;
    for (char c : run) (is_digit(c) ? digit : letter) = true;
    if (run.size() >= 8 && letter && digit) {
        out.append(hex_placeholder);
        return;
    }
    for (std::size_t at = 0; at < run.size();) {
        if (!is_digit(run[at])) {
            out += run[at++];
            continue;
        }
        while (at < run.size() && is_digit(run[at])) ++at;
        out.append(number_placeholder);
    }
}

bool mask_ids_and_numbers(std::string_view text, std::string& out) {
    bool any_digit = false;
    for (char c : text) any_digit = any_digit || is_digit(c);
    if (!any_digit) return false;
    out.clear();
    for (std::size_t at = 0; at < text.size();) {
        if (!is_hex(text[at])) {
            out += text[at++];
            continue;
        }
        std::size_t begin = at;
        while (at < text.size() && is_hex(text[at])) ++at;
        mask_hex_run(text.substr(begin, at - begin), out);
    }
    return true;
}

}  // namespace

std::string_view mask_line(std::string_view line, std::string& out, std::string& spare) {
    std::string_view text = line;
    // Each pass writes into the buffer that the text is not in.
    auto pass = [&](bool (*mask)(std::string_view, std::string&)) {
        std::string& into = text.data() == out.data() ? spare : out;
        if (mask(text, into)) text = into;
    };
    pass(mask_uuids);
    pass(mask_ipv4);
    pass(mask_ids_and_numbers);
    return text;
}
