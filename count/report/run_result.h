#pragma once
// What every engine operation fills instead of printing, and the one place that prints it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "count/report/row_formats.h"

struct CountEntry;
struct EntryArena;
struct SpilledRows;

// ---- Out lines -----------------------------------------------------------------------------
//
// The standard output lines of a result. Plain lines are strings; the report rows of a count
// ("%7lu  %s") are kept as references to the table's entries and formatted when read, so a
// report of millions of rows costs 8 bytes a row instead of a heap string. The rows are one
// block among the plain lines (lines added before them stay before, lines added after stay
// after). The rows hold the memory of the entries they refer to, so a result can be kept past
// the next reset_table and copied or read on any thread. The rows of a count that was written
// out to temporary files are read back from there instead (count/report/spilled_rows.h): they
// are best read in order, on one thread, and the files stay while a result holds them.
struct OutLines {
    std::vector<std::string> lines;             // the plain lines
    std::vector<const CountEntry*> rows;        // the report rows, in report order
    std::shared_ptr<const EntryArena> entries;  // where the rows' entries live; none without rows
    std::size_t rows_at = 0;                    // plain lines before the rows
    RowStyle style;                             // how the rows look
    std::vector<std::uint64_t> running;         // with cumulative shares: running_checkpoints
    std::shared_ptr<SpilledRows> spilled;       // or the rows in temporary files
    std::size_t spilled_rows = 0;               // how many of those this result holds

    // Yields each line as a view that stays valid until the iterator moves on: a plain line
    // views its string, a row the iterator's own copy of the formatted row.
    struct const_iterator {
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const OutLines* owner = nullptr;
        std::size_t index = 0;
        mutable std::string row;

        std::string_view operator*() const { return owner->view_line(index, row); }
        const_iterator& operator++() { ++index; return *this; }
        void operator++(int) { ++index; }
        bool operator==(const const_iterator& other) const { return index == other.index; }
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    OutLines() = default;
    OutLines(std::vector<std::string> plain) : lines(std::move(plain)) {}
    OutLines(std::initializer_list<std::string> plain) : lines(plain) {}

    // ---- Reading: every line as the printed text, without its newline ----
    std::size_t size() const { return lines.size() + row_count(); }
    std::size_t row_count() const { return spilled ? spilled_rows : rows.size(); }
    bool empty() const { return size() == 0; }
    std::string operator[](std::size_t i) const;
    std::string front() const { return (*this)[0]; }
    std::string back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0, {}}; }
    const_iterator end() const { return {this, size(), {}}; }
    // Appends line i to `text`, without a newline and without a string of its own.
    void append_line(std::size_t i, std::string& text) const;
    // Line i as a view: of its string for a plain line, of `row` (overwritten) for a row.
    std::string_view view_line(std::size_t i, std::string& row) const;

    // ---- Writing ----
    void push_back(std::string line) { lines.push_back(std::move(line)); }
    void pop_back();
    void clear() { *this = OutLines{}; }
    // The report rows, entries of the table as it is now, after the plain lines added so far
    // (replacing rows set before).
    void set_rows(std::vector<const CountEntry*> table_entries);
    // The same, the rows in `row_style`.
    void set_rows(std::vector<const CountEntry*> table_entries, const RowStyle& row_style);
    // The report rows from temporary files, `count` of them, in `row_style` (replacing rows set
    // before).
    void set_spilled_rows(std::shared_ptr<SpilledRows> rows_in_files, std::size_t count, const RowStyle& row_style);
};

bool operator==(const OutLines& a, const OutLines& b);
bool operator==(const OutLines& a, const std::vector<std::string>& b);

struct RunResult {
    OutLines out;                  // standard output lines, without newline
    std::vector<std::string> err;  // standard error lines, without newline
    int status = 0;                // 0 success, 1 run-time failure, 2 usage error
};

// Ends a run on one standard error line and its status. Returns false, so a step that fails
// can `return fail_result(...)`.
bool fail_result(RunResult& result, int status, std::string message);

// The same for a failed system call: "linetally: " and the system's text for `error`, status 1.
bool fail_with_errno(RunResult& result, int error);

// printf-style formatting into a new string.
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes out lines to stdout, flushes, err lines to stderr, flushes.
// Returns false when standard output could not be written; then the err lines are left out
// and only the write error is reported on standard error ("linetally: write error: ...").
bool print_result(const RunResult& result);
