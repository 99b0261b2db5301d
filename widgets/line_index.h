#pragma once
// Where a text view's paragraphs start and how each one wraps at one width, kept with the text so
// that the line of a position, the lines on screen and the line count are found by binary search
// instead of a walk over the whole text.
#include <X11/Xlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct VisualLine {
    int32_t start = 0;
    int32_t length = 0;
};

// What a wrapped layout depends on besides the text: the room for a line in pixels, whether
// paragraphs are wrapped at all, and the font that measures the bytes (none: 8 px per byte).
struct WrapKey {
    int room = 0;
    bool wrapping = false;
    const XFontStruct* font = nullptr;
    bool operator==(const WrapKey&) const = default;
};

struct LineIndex {
    // ---- the paragraphs: depend on the text alone
    std::vector<int32_t> paragraph_starts;  // ascending; the first is 0
    std::size_t text_size = 0;              // the text they were recorded for

    // ---- the visual lines at one WrapKey; dropped when the key or the text changes
    bool wrapped_valid = false;
    WrapKey key;
    std::array<int, 256> byte_widths{};
    int widest_byte = 0;
    // lines_before[k]: visual lines of the paragraphs before k (one entry more than paragraphs).
    std::vector<int64_t> lines_before;
    // Starts of the second and later lines of each wrapped paragraph, relative to the
    // paragraph's start. Paragraph k's breaks sit at breaks[lines_before[k] - k] onwards, one
    // fewer than its lines, so no per-paragraph offset is stored.
    std::vector<int32_t> breaks;
};

// Records the paragraphs of `text` and drops the wrapped layout.
void line_index_reset(LineIndex& index, const std::string& text);

// Makes the wrapped layout match `key`, rebuilding what is stale; the paragraphs are recorded
// again when the text's size no longer matches them.
void line_index_prepare(LineIndex& index, const std::string& text, const WrapKey& key);

// The queries below need a prepared index.
int64_t line_index_count(const LineIndex& index);
VisualLine line_index_line(const LineIndex& index, int64_t line);
// The first line holding `position` (a wrap point belongs to the upper line); the last line for
// a position outside the text.
int64_t line_index_line_of(const LineIndex& index, const std::string& text, int64_t position);

// Paragraph of a position in 0..size, its start and its end (the closing line feed, or the end
// of the text); these need only the paragraphs.
int64_t line_index_paragraph_of(const LineIndex& index, int64_t position);
int64_t line_index_paragraph_count(const LineIndex& index);
int32_t line_index_paragraph_start(const LineIndex& index, int64_t paragraph);
int32_t line_index_paragraph_end(const LineIndex& index, int64_t paragraph);

// Edits: `text` is the text after the edit. Only the edited paragraph is wrapped again (and the
// one a line feed splits off); the entries after it are shifted.
void line_index_inserted(LineIndex& index, const std::string& text, int32_t position, char byte);
void line_index_erased(LineIndex& index, const std::string& text, int32_t position, char byte);
