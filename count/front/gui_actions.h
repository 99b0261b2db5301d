#pragma once
// The window's actions (Count, Run selftest, Show example data) and the texts they show.
// No X and no widgets here: the window hands in the field texts and the two check boxes, and
// puts the three texts of the outcome into the text view and the two labels itself.
#include <cstddef>
#include <string>
#include <vector>

#include "count/engine/engine.h"
#include "count/front/progress_text.h"
#include "count/report/report.h"

// What the Count action reads from the window.
struct CountFields {
    std::string path;
    std::string top;
    std::string min_count;
    bool ignore_case = false;
    bool sort_alpha = false;
};

// What every action leaves in the window: the text view, the status label, the detail label.
struct ActionDisplay {
    std::string view_text;
    std::string status_text;
    std::string detail_text;
};

// ---- limits of the Count action -------------------------------------------------------------
inline constexpr std::size_t max_path_length = 500;
inline constexpr std::size_t max_number_length = 20;
inline constexpr long max_top_n = 100000;
inline constexpr std::size_t max_detail_length = 110;

// ---- text helpers ---------------------------------------------------------------------------
// Drops leading and trailing spaces, TABs, CRs and LFs.
std::string trim_blank(const std::string& text);

// TAB, LF and printable ASCII stay; every other byte becomes "?" (the length never changes).
std::string sanitize_for_display(const std::string& text);

// ---- the Count request ----------------------------------------------------------------------
// Either an error message (the engine is not run) or the argument list for run_app.
struct CountRequest {
    std::string error;
    std::vector<std::string> arguments;
};

// Trims and validates the fields and builds "-n" N, "--min-count" M, "--ignore-case",
// "--sort" "alpha" and the path, in that order.
CountRequest build_count_request(const CountFields& fields);

// ---- display texts (no console output) ------------------------------------------------------
ActionDisplay result_display(const RunResult& result, const std::string& status_text);
ActionDisplay error_display(const std::string& message);
// `result` is the example run with its title already taken off the end.
ActionDisplay mock_display(const RunResult& result, const std::string& title,
                           const std::string& caption);

// ---- the actions: each echoes on the console and returns what the window shows ---------------
ActionDisplay show_result(const RunResult& result, const std::string& status_text);
ActionDisplay show_error(const std::string& message);
ActionDisplay gui_count(const CountFields& fields);
// The same, with `progress` called while the file is counted (see count/engine/engine.h).
ActionDisplay gui_count(const CountFields& fields, const ProgressHook& progress);
ActionDisplay gui_selftest();
ActionDisplay show_mock_data(const std::string& caption);
