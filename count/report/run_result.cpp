#include "count/report/run_result.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <new>

#include "count/report/rows.h"

std::string format_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure_args;
    va_copy(measure_args, args);
    int length = std::vsnprintf(nullptr, 0, format, measure_args);
    va_end(measure_args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

// ---- Out lines ---------------------------------------------------------------------------

std::string OutLines::operator[](std::size_t i) const {
    std::string line;
    append_line(i, line);
    return line;
}

void OutLines::append_line(std::size_t i, std::string& text) const {
    if (i < rows_at) {
        text += lines[i];
    } else if (i - rows_at < rows.size()) {
        const CountEntry& entry = *rows[i - rows_at];
        append_row(text, entry.count, entry_text(entry), entry_length(entry));
    } else {
        text += lines[i - rows.size()];
    }
}

std::string_view OutLines::view_line(std::size_t i, std::string& row) const {
    if (i < rows_at) return lines[i];
    if (i - rows_at >= rows.size()) return lines[i - rows.size()];
    row.clear();
    append_line(i, row);
    return row;
}

void OutLines::pop_back() {
    if (lines.size() > rows_at) lines.pop_back();
    else if (!rows.empty()) rows.pop_back();
    else lines.pop_back();
    follow_rows();
}

void OutLines::set_rows(std::vector<const CountEntry*> entries) {
    rows = std::move(entries);
    rows_at = lines.size();
    follow_rows();
}

// ---- Rows that outlive the table's entries -----------------------------------------------

namespace {

OutLines* first_with_rows = nullptr;

bool on_rows_list(const OutLines* lines) {
    return lines->previous_with_rows || first_with_rows == lines;
}

}  // namespace

void OutLines::follow_rows() {
    bool listed = on_rows_list(this);
    if (!rows.empty() && !listed) {
        next_with_rows = first_with_rows;
        if (first_with_rows) first_with_rows->previous_with_rows = this;
        first_with_rows = this;
    } else if (rows.empty() && listed) {
        if (previous_with_rows) previous_with_rows->next_with_rows = next_with_rows;
        else first_with_rows = next_with_rows;
        if (next_with_rows) next_with_rows->previous_with_rows = previous_with_rows;
        previous_with_rows = next_with_rows = nullptr;
    }
}

OutLines::OutLines(const OutLines& other) : lines(other.lines), rows(other.rows), rows_at(other.rows_at) {
    follow_rows();
}

OutLines::OutLines(OutLines&& other) noexcept
    : lines(std::move(other.lines)), rows(std::move(other.rows)), rows_at(other.rows_at) {
    other.rows.clear();
    other.follow_rows();
    follow_rows();
}

OutLines& OutLines::operator=(const OutLines& other) {
    if (this == &other) return *this;
    lines = other.lines;
    rows = other.rows;
    rows_at = other.rows_at;
    follow_rows();
    return *this;
}

OutLines& OutLines::operator=(OutLines&& other) noexcept {
    if (this == &other) return *this;
    lines = std::move(other.lines);
    rows = std::move(other.rows);
    rows_at = other.rows_at;
    other.rows.clear();
    other.follow_rows();
    follow_rows();
    return *this;
}

OutLines::~OutLines() {
    rows.clear();
    follow_rows();
}

void OutLines::detach_rows() {
    std::vector<std::string> formatted;
    formatted.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) formatted.push_back((*this)[rows_at + i]);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(rows_at), std::make_move_iterator(formatted.begin()),
                 std::make_move_iterator(formatted.end()));
    rows.clear();
    follow_rows();
}

void detach_rows_from_table() {
    try {
        while (first_with_rows) first_with_rows->detach_rows();
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}

bool operator==(const OutLines& a, const OutLines& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool operator==(const OutLines& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}
