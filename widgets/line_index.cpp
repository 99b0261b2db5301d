/*
 * Maintains two layers over a text: the paragraph starts, found by scanning for line feeds, and
 * the wrapped lines at one WrapKey, held as running line totals plus a flat list of wrap points.
 * line_index_prepare builds whichever layer is stale, and the queries then search both by
 * bisection. After a one-byte edit, line_index_inserted and line_index_erased patch the starts
 * first, and rewrap then splices the new lines of the touched paragraphs into the second layer.
 * The layers agree because each paragraph adds one break fewer than its lines.
 */
#include "widgets/line_index.h"

#include <algorithm>
#include <cstring>

#include "toolkit/style.h"

namespace {

// ---- wrapping one paragraph

struct Break {
    // Bytes the line takes, with the space it breaks after, and their summed width.
    int32_t length = 0;
    int64_t width = 0;
};

// The first visual line of bytes [s, e) when they do not fit in `room` pixels: up to the last
// space of the longest fitting prefix, else the longest fitting prefix (at least one byte). The
// prefixes grow one byte at a time, so their widths are running sums.
Break wrap_break(const LineIndex& index, const char* bytes, int32_t s, int32_t e) {
    const int room = index.key.room;
    int64_t prefix = 0;
    Break fitting, after_space;
    for (int32_t i = 1; i <= e - s; ++i) {
        const char byte = bytes[s + i - 1];
        prefix += index.byte_widths[static_cast<unsigned char>(byte)];
        if (prefix > room) break;
        fitting = {i, prefix};
        // The space must itself fit. At 8 px a byte and a room of 40, "abcd efgh" breaks after its
        // space, at 5; "abcde fgh" also breaks at 5, but for want of a fitting space, and its next
        // line starts with the space.
        if (byte == ' ') after_space = fitting;
    }
    if (after_space.length > 0) return after_space;
    if (fitting.length > 0) return fitting;
    // Taking one byte even when it is too wide moves wrap_paragraph forward, so its loop ends.
    return {1, index.byte_widths[static_cast<unsigned char>(bytes[s])]};
}

int64_t bytes_width(const LineIndex& index, const char* bytes, int32_t s, int32_t e) {
    int64_t width = 0;
    for (int32_t i = s; i < e; ++i) width += index.byte_widths[static_cast<unsigned char>(bytes[i])];
    return width;
}

// Visual lines of paragraph [p, e); the start of every line after the first, relative to p,
// goes to `breaks`. A paragraph that fits even in its widest bytes is not measured at all. The
// width of what is left is the paragraph's width minus the lines already taken.
int64_t wrap_paragraph(const LineIndex& index, const std::string& text, int32_t p, int32_t e,
                       std::vector<int32_t>& breaks) {
    const int room = index.key.room;
    // An upper bound, taken in 64 bits: 10 bytes of at most 8 px cannot exceed a room of 80, so
    // the paragraph is one line.
    if (!index.key.wrapping || int64_t{e - p} * index.widest_byte <= room) return 1;
    const char* bytes = text.data();
    int64_t left = bytes_width(index, bytes, p, e);
    int64_t lines = 1;
    for (int32_t s = p;;) {
        if (left <= room) return lines;
        const Break cut = wrap_break(index, bytes, s, e);
        left -= cut.width;
        s += cut.length;
        // Reached when the last byte alone is wider than the room; returning here avoids an empty
        // line after it.
        if (s >= e) return lines;
        // One break goes in for each line after the first, the count that breaks_base relies on.
        breaks.push_back(s - p);
        ++lines;
    }
}

// ---- paragraphs

int32_t paragraph_end_in(const LineIndex& index, std::size_t k) {
    // The byte before the next start is the line feed, which stays outside the paragraph: "ab\ncd"
    // has starts 0 and 3, so its first paragraph ends at 2.
    if (k + 1 < index.paragraph_starts.size()) return index.paragraph_starts[k + 1] - 1;
    return static_cast<int32_t>(index.text_size);
}

// Measures all 256 byte values once per layout, so that wrapping adds up table entries instead of
// measuring text.
void measure_bytes_of(LineIndex& index) {
    index.widest_byte = 0;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        index.byte_widths[static_cast<std::size_t>(b)] = text_width(index.key.font, &byte, 1);
        index.widest_byte = std::max(index.widest_byte, index.byte_widths[static_cast<std::size_t>(b)]);
    }
}

void build_wrapped(LineIndex& index, const std::string& text, const WrapKey& key) {
    // Stored first, because both the measuring and the wrapping read the font and the room from
    // index.key.
    index.key = key;
    measure_bytes_of(index);
    const std::size_t paragraphs = index.paragraph_starts.size();
    index.lines_before.assign(paragraphs + 1, 0);
    index.breaks.clear();
    for (std::size_t k = 0; k < paragraphs; ++k) {
        index.lines_before[k + 1] =
            index.lines_before[k] + wrap_paragraph(index, text, index.paragraph_starts[k],
                                                   paragraph_end_in(index, k), index.breaks);
    }
    index.wrapped_valid = true;
}

// An iterator offset from a 64-bit index.
std::ptrdiff_t offset(int64_t i) { return static_cast<std::ptrdiff_t>(i); }

// Index of paragraph k's first break in `breaks`.
int64_t breaks_base(const LineIndex& index, int64_t k) {
    // The k paragraphs before this one have lines_before[k] lines and so k fewer breaks. With
    // paragraphs of 1, 3 and 2 lines the totals are 0, 1, 4, 6, and paragraph 2 starts at 4 - 2 =
    // 2, after the two breaks of paragraph 1.
    return index.lines_before[static_cast<std::size_t>(k)] - k;
}

// Replaces the wrapped layout of `replaced` paragraphs from k with that of the `fresh`
// paragraphs now recorded there.
void rewrap(LineIndex& index, const std::string& text, int64_t k, int64_t replaced, int64_t fresh) {
    // On entry the paragraph starts and text_size already describe the edited text, while
    // lines_before and breaks still describe the old one.
    std::vector<int32_t> new_breaks;
    std::vector<int64_t> new_before;
    int64_t total = index.lines_before[static_cast<std::size_t>(k)];
    for (int64_t j = k; j < k + fresh; ++j) {
        const auto p = static_cast<std::size_t>(j);
        total += wrap_paragraph(index, text, index.paragraph_starts[p], paragraph_end_in(index, p),
                                new_breaks);
        new_before.push_back(total);
    }
    std::vector<int64_t>& before = index.lines_before;
    std::vector<int32_t>& breaks = index.breaks;
    // Lines gained or lost, to be added to the totals further on; read before the old entry is
    // erased.
    const int64_t delta = total - before[static_cast<std::size_t>(k + replaced)];
    // The breaks are replaced before the totals, since breaks_base still needs the old total at k
    // + replaced. The total at k does not change, so the insertion point holds.
    breaks.erase(breaks.begin() + offset(breaks_base(index, k)),
                 breaks.begin() + offset(breaks_base(index, k + replaced)));
    breaks.insert(breaks.begin() + offset(breaks_base(index, k)), new_breaks.begin(), new_breaks.end());
    // With totals 0, 1, 4, 6, splitting paragraph 1 into two of 2 lines each puts 3 and 5 in place
    // of the 4; delta is 1 and the last total becomes 7.
    before.erase(before.begin() + offset(k + 1), before.begin() + offset(k + replaced + 1));
    before.insert(before.begin() + offset(k + 1), new_before.begin(), new_before.end());
    for (std::size_t i = static_cast<std::size_t>(k + fresh + 1); i < before.size(); ++i)
        before[i] += delta;
}

void shift_starts(LineIndex& index, int64_t from, int32_t by) {
    for (std::size_t i = static_cast<std::size_t>(from); i < index.paragraph_starts.size(); ++i)
        index.paragraph_starts[i] += by;
}

}  // namespace

// ---- building

void line_index_reset(LineIndex& index, const std::string& text) {
    std::vector<int32_t>& starts = index.paragraph_starts;
    starts.clear();
    // Paragraph 0 exists even in an empty text, and a text ending in a line feed gets an empty
    // last paragraph: "a\n" gives 0 and 2.
    starts.push_back(0);
    const char* bytes = text.data();
    const char* end = bytes + text.size();
    for (const char* at_byte = bytes;;) {
        const void* feed = std::memchr(at_byte, '\n', static_cast<std::size_t>(end - at_byte));
        if (feed == nullptr) break;
        at_byte = static_cast<const char*>(feed) + 1;
        starts.push_back(static_cast<int32_t>(at_byte - bytes));
    }
    index.text_size = text.size();
    index.wrapped_valid = false;
}

void line_index_prepare(LineIndex& index, const std::string& text, const WrapKey& key) {
    // A size comparison cannot notice new text of the same length; whoever replaces the text that
    // way must call line_index_reset.
    if (index.paragraph_starts.empty() || index.text_size != text.size())
        line_index_reset(index, text);
    if (!index.wrapped_valid || !(index.key == key)) build_wrapped(index, text, key);
}

// ---- queries

int64_t line_index_count(const LineIndex& index) { return index.lines_before.back(); }

VisualLine line_index_line(const LineIndex& index, int64_t line) {
    line = std::clamp<int64_t>(line, 0, line_index_count(index) - 1);
    const std::vector<int64_t>& before = index.lines_before;
    const auto k = static_cast<std::size_t>(std::upper_bound(before.begin(), before.end(), line) -
                                            before.begin() - 1);
    const int64_t j = line - before[k];
    const int64_t lines = before[k + 1] - before[k];
    const int32_t p = index.paragraph_starts[k];
    const int64_t base = breaks_base(index, static_cast<int64_t>(k));
    const int32_t start = j == 0 ? p : p + index.breaks[static_cast<std::size_t>(base + j - 1)];
    const int32_t next = j + 1 < lines ? p + index.breaks[static_cast<std::size_t>(base + j)]
                                       : paragraph_end_in(index, k);
    return {start, next - start};
}

int64_t line_index_line_of(const LineIndex& index, const std::string& text, int64_t position) {
    if (position < 0 || position > static_cast<int64_t>(text.size()))
        return line_index_count(index) - 1;
    const int64_t k = line_index_paragraph_of(index, position);
    const auto kk = static_cast<std::size_t>(k);
    const int64_t first = index.lines_before[kk];
    const int64_t lines = index.lines_before[kk + 1] - first;
    if (lines == 1) return first;
    const auto from = index.breaks.begin() + offset(breaks_base(index, k));
    const int64_t relative = position - index.paragraph_starts[kk];
    // lower_bound leaves a position equal to a break on the upper line: with breaks 5 and 9,
    // relative position 5 is on the first line and 6 on the second.
    return first + (std::lower_bound(from, from + offset(lines - 1), relative) - from);
}

int64_t line_index_paragraph_of(const LineIndex& index, int64_t position) {
    const std::vector<int32_t>& starts = index.paragraph_starts;
    // The last start not above the position. With starts 0 and 3, position 2, the line feed,
    // belongs to paragraph 0, and 3 to paragraph 1.
    return std::upper_bound(starts.begin(), starts.end(), position) - starts.begin() - 1;
}

int64_t line_index_paragraph_count(const LineIndex& index) {
    return static_cast<int64_t>(index.paragraph_starts.size());
}

int32_t line_index_paragraph_start(const LineIndex& index, int64_t paragraph) {
    return index.paragraph_starts[static_cast<std::size_t>(paragraph)];
}

int32_t line_index_paragraph_end(const LineIndex& index, int64_t paragraph) {
    return paragraph_end_in(index, static_cast<std::size_t>(paragraph));
}

// ---- edits

void line_index_inserted(LineIndex& index, const std::string& text, int32_t position, char byte) {
    // The index must be exactly one byte behind the text; otherwise it missed a change and is
    // recorded afresh.
    if (index.paragraph_starts.empty() || index.text_size + 1 != text.size()) {
        line_index_reset(index, text);
        return;
    }
    const int64_t k = line_index_paragraph_of(index, position);
    // Paragraph k keeps its start even when the byte goes in right there; the later ones move by
    // one.
    shift_starts(index, k + 1, 1);
    const bool splits = byte == '\n';
    if (splits) {
        // Added after the shift, so it is not shifted itself: a feed at 1 in "ab\ncd" turns starts
        // 0, 3 into 0, 4 and then 0, 2, 4.
        index.paragraph_starts.insert(index.paragraph_starts.begin() + offset(k + 1), position + 1);
    }
    // Must precede rewrap, which takes the end of the last paragraph from it.
    index.text_size = text.size();
    if (index.wrapped_valid) rewrap(index, text, k, 1, splits ? 2 : 1);
}

void line_index_erased(LineIndex& index, const std::string& text, int32_t position, char byte) {
    if (index.paragraph_starts.empty() || index.text_size != text.size() + 1) {
        line_index_reset(index, text);
        return;
    }
    const int64_t k = line_index_paragraph_of(index, position);
    const bool joins = byte == '\n';
    // The erased feed closed paragraph k, so the start of k + 1 goes before the rest shift: 0, 2,
    // 4 without the feed at 1 becomes 0, 4 and then 0, 3.
    if (joins) index.paragraph_starts.erase(index.paragraph_starts.begin() + offset(k + 1));
    shift_starts(index, k + 1, -1);
    index.text_size = text.size();
    if (index.wrapped_valid) rewrap(index, text, k, joins ? 2 : 1, 1);
}
