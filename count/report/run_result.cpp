/*
 * Turns a result's parts into lines of text and its failures into error lines. A line index runs
 * over three stretches: the plain lines before the rows, the rows, then the plain lines after
 * them. The rows come from table entries in memory or from temporary files, and setting one source
 * drops the other. Indexing, view_line and the comparisons all get a row's text through
 * append_line, which formats it on each read.
 */
#include "count/report/run_result.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "count/report/rows.h"
#include "count/report/spilled_rows.h"
#include "count/report/styled_rows.h"

std::string format_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure_args;
    va_copy(measure_args, args);
    // Measures first: vsnprintf uses up its va_list, so this pass gets the copy and `args` stays
    // fresh for the writing pass. A format error (negative) or an empty result leaves `text`
    // empty.
    int length = std::vsnprintf(nullptr, 0, format, measure_args);
    va_end(measure_args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The extra byte is the terminator, which lands on the string's own closing NUL.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

bool fail_result(RunResult& result, int status, std::string message) {
    result.err.push_back(std::move(message));
    result.status = status;
    return false;
}

bool fail_with_errno(RunResult& result, int error) {
    return fail_result(result, 1, format_string("linetally: %s", std::strerror(error)));
}

// ---- Out lines ---------------------------------------------------------------------------

std::string OutLines::operator[](std::size_t i) const {
    std::string line;
    append_line(i, line);
    return line;
}

void OutLines::append_line(std::size_t i, std::string& text) const {
    // With rows_at 2, five rows and three plain lines, index 1 is lines[1], index 4 is row 2, and
    // index 7 is lines[7 - 5], the plain line after the rows.
    if (i < rows_at) {
        text += lines[i];
    } else if (i - rows_at < row_count()) {
        if (spilled) {
            append_spilled_row(*spilled, i - rows_at, style, text);
            return;
        }
        const CountEntry& entry = *rows[i - rows_at];
        if (is_plain_text(style)) {
            append_row(text, entry.count, entry_text(entry), entry_length(entry));
            return;
        }
        std::uint64_t through = style.cumulative ? running_through(rows, running, i - rows_at) : 0;
        append_styled_row(text, style, StyledRow{entry.count, through, entry_text(entry), entry_length(entry)});
    } else {
        text += lines[i - row_count()];
    }
}

std::string_view OutLines::view_line(std::size_t i, std::string& row) const {
    if (i < rows_at) return lines[i];
    if (i - rows_at >= row_count()) return lines[i - row_count()];
    row.clear();
    append_line(i, row);
    return row;
}

void OutLines::pop_back() {
    // Takes from the end of the printed order: plain lines after the rows, then rows, then the
    // plain lines before them. There must be a line to remove.
    if (lines.size() > rows_at) lines.pop_back();
    else if (spilled_rows > 0) --spilled_rows;
    else if (!rows.empty()) rows.pop_back();
    else lines.pop_back();
    if (rows.empty()) entries.reset();
}

void OutLines::set_rows(std::vector<const CountEntry*> table_entries) {
    set_rows(std::move(table_entries), RowStyle{});
}

void OutLines::set_rows(std::vector<const CountEntry*> table_entries, const RowStyle& row_style) {
    rows = std::move(table_entries);
    entries = rows.empty() ? nullptr : hold_entries();
    rows_at = lines.size();
    style = row_style;
    // Reads `rows`, not the parameter, which has been moved from by now.
    running = style.cumulative ? running_checkpoints(rows, engine_thread_count()) : std::vector<std::uint64_t>{};
    spilled.reset();
    spilled_rows = 0;
}

void OutLines::set_spilled_rows(std::shared_ptr<SpilledRows> rows_in_files, std::size_t count,
                                const RowStyle& row_style) {
    rows.clear();
    entries.reset();
    running.clear();
    rows_at = lines.size();
    style = row_style;
    spilled = std::move(rows_in_files);
    // Without files the count is ignored, so size() never promises rows that can't be read.
    spilled_rows = spilled ? count : 0;
}

// Compares printed text, so a row equals a plain line that reads the same.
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
