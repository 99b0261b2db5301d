#include "count/front/gui_actions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "count/engine/engine.h"
#include "count/front/console.h"

namespace {

// What trim_blank takes off a window field: spaces, TABs, CRs and LFs (no VT or FF).
bool is_field_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Written without branches so that the loops over whole texts below are vectorised.
bool is_shown_as_is(unsigned char c) {
    return (c == '\t') | (c == '\n') | (static_cast<unsigned char>(c - 0x20) < 0x5F);
}

// Replaces, from `from` on, every byte that is not shown as it is.
void sanitize_from(std::string& text, std::size_t from) {
    char* bytes = text.data();
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        bytes[i] = is_shown_as_is(c) ? static_cast<char>(c) : '?';
    }
}

// Appends each line, sanitised and followed by LF, into room reserved once, so a count of
// millions of rows builds its view text without a string per row or a regrowth.
template <typename Lines>
void append_lines(std::string& text, const Lines& lines) {
    std::size_t bytes = text.size();
    for (std::string_view line : lines) bytes += line.size() + 1;
    text.reserve(bytes);
    for (std::string_view line : lines) {
        const std::size_t from = text.size();
        text.append(line);
        sanitize_from(text, from);  // while the line is in the cache
        text += '\n';
    }
}

// The out lines of a large count are built on several threads, slice by slice, each into a
// text of its own, and then joined: their rows refer to entries scattered over the table, and
// one thread reading them in report order would wait on a cache miss for nearly every row.
// Rows read back from temporary files come from one merge in order, on this thread.
constexpr std::size_t rows_per_slice = std::size_t{1} << 16;

void append_out_lines(std::string& text, const OutLines& lines) {
    const std::size_t count = lines.size();
    const std::size_t slices = std::clamp<std::size_t>(count / rows_per_slice, 1, engine_thread_count());
    if (slices == 1 || lines.spilled) return append_lines(text, lines);
    std::vector<std::string> pieces(slices);
    run_in_parallel(slices, [&](std::size_t slice) {
        std::string row;
        std::string& piece = pieces[slice];
        try {
            for (std::size_t i = count * slice / slices; i < count * (slice + 1) / slices; ++i) {
                const std::size_t from = piece.size();
                piece.append(lines.view_line(i, row));
                sanitize_from(piece, from);
                piece += '\n';
            }
        } catch (const std::bad_alloc&) {
            exit_out_of_memory();
        }
    });
    std::size_t bytes = text.size();
    for (const std::string& piece : pieces) bytes += piece.size();
    text.reserve(bytes);
    for (std::string& piece : pieces) {
        text += piece;
        std::string().swap(piece);
    }
}

// True when `text` is wholly a base-10 number above the GUI's Top N cap. A text that is not
// wholly a number is let through: run_app reads it as far as it is a number.
bool exceeds_top_cap(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    long value = std::strtol(start, &end, 10);
    bool whole = end != start && end == start + text.size();
    return whole && value > max_top_n;
}

// The last err line, else the last out line, else nothing; cut to the detail label's limit.
std::string detail_line(const RunResult& result) {
    std::string line;
    if (!result.err.empty()) line = result.err.back();
    else if (!result.out.empty()) line = result.out.back();
    if (line.size() > max_detail_length) line.resize(max_detail_length);
    return line;
}

// The console echo of an action. A failed write has already been reported on standard error;
// the window stays up either way.
void echo_result(const RunResult& result) { (void)print_result(result); }

void echo_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

std::string trim_blank(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && is_field_blank(text[first])) ++first;
    while (last > first && is_field_blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

std::string sanitize_for_display(const std::string& text) {
    std::string shown = text;
    sanitize_from(shown, 0);
    return shown;
}

CountRequest build_count_request(const CountFields& fields) {
    std::string path = trim_blank(fields.path);
    std::string top = trim_blank(fields.top);
    std::string min_count = trim_blank(fields.min_count);
    CountRequest request;
    if (path.empty()) {
        request.error = "linetally: need a file";
    } else if (path.size() > max_path_length || top.size() > max_number_length ||
               min_count.size() > max_number_length) {
        request.error = "linetally: entry too long";
    } else if (!top.empty() && exceeds_top_cap(top)) {
        request.error = "linetally: top N capped at 100000 in GUI";
    }
    if (!request.error.empty()) return request;

    std::vector<std::string>& args = request.arguments;
    if (!top.empty()) args.insert(args.end(), {"-n", top});
    if (!min_count.empty()) args.insert(args.end(), {"--min-count", min_count});
    if (fields.ignore_case) args.push_back("--ignore-case");
    if (fields.sort_alpha) args.insert(args.end(), {"--sort", "alpha"});
    args.push_back(path);
    return request;
}

ActionDisplay result_display(const RunResult& result, const std::string& status_text) {
    ActionDisplay display;
    append_out_lines(display.view_text, result.out);
    append_lines(display.view_text, result.err);
    display.status_text = sanitize_for_display(status_text);
    display.detail_text = sanitize_for_display(detail_line(result));
    return display;
}

ActionDisplay error_display(const std::string& message) {
    ActionDisplay display;
    display.view_text = sanitize_for_display(message) + "\n";
    display.status_text = "error";
    display.detail_text = sanitize_for_display(message);
    return display;
}

ActionDisplay mock_display(const RunResult& result, const std::string& title,
                           const std::string& caption) {
    ActionDisplay display;
    append_out_lines(display.view_text, result.out);
    append_lines(display.view_text, result.err);
    append_lines(display.view_text, std::vector<std::string>{title});
    display.status_text = caption;
    display.detail_text = sanitize_for_display(title);
    return display;
}

ActionDisplay show_result(const RunResult& result, const std::string& status_text) {
    echo_result(result);
    return result_display(result, status_text);
}

ActionDisplay show_error(const std::string& message) {
    echo_line(message);
    return error_display(message);
}

ActionDisplay gui_count(const CountFields& fields) {
    static const ProgressHook no_hook;
    return gui_count(fields, no_hook);
}

ActionDisplay gui_count(const CountFields& fields, const ProgressHook& progress) {
    CountRequest request = build_count_request(fields);
    if (!request.error.empty()) return show_error(request.error);
    RunResult result;
    run_app(result, request.arguments, progress);
    return show_result(result, format_string("count: rc %d", result.status));
}

ActionDisplay gui_selftest() {
    RunResult result;
    run_selftest(result);
    return show_result(result, format_string("selftest: rc %d", result.status));
}

ActionDisplay show_mock_data(const std::string& caption) {
    RunResult result;
    run_example(result);
    std::string title;
    if (!result.out.empty()) {
        title = result.out.back();
        result.out.pop_back();
    }
    echo_result(result);
    echo_line(title);
    return mock_display(result, title, caption);
}
