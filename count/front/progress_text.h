#pragma once
// How far a count has come, in words: sizes, rates and time left, the terminal's status line
// and the window's status label built from them, and when a front end shows them at all.
#include <cstdint>
#include <optional>
#include <string>

#include "count/engine/engine.h"

// ---- Pieces ----------------------------------------------------------------------------------

// Decimal units: "512 B", "1.2 GB", "48 MB" (one decimal below 10, whole numbers above).
std::string format_size(double bytes);

// "31,200,000".
std::string format_thousands(std::uint64_t number);

// Rounded to whole seconds: "3 s", "2 min 5 s", "1 h 20 min".
std::string format_time_left(double seconds);

// ---- Arithmetic on the figures ----------------------------------------------------------------

// Bytes per second over the whole count so far; none before any time has passed.
std::optional<double> byte_rate(const CountProgress& figures);

// Share of the bytes read, 0 to 100, rounded down; none when the total is unknown.
std::optional<int> percent_done(const CountProgress& figures);

// Seconds until the total is read at the rate so far; none without a total or a rate.
std::optional<double> seconds_left(const CountProgress& figures);

// ---- The two texts -------------------------------------------------------------------------

// "linetally: 1.2 GB of 4.8 GB (25%), 31,200,000 lines, 2,400,000 distinct, 1.1 GB/s, 3 s left";
// without a total: "linetally: 1.2 GB, 31,200,000 lines, 2,400,000 distinct, 1.1 GB/s". Once data
// has gone to temporary files, ", 820 MB written out" follows; while the report reads it back:
// "linetally: reading back 300 MB of 820 MB written out (36%), 31,200,000 lines".
std::string status_line_text(const CountProgress& figures);

// "counting: 25% of 4.8 GB", or "counting: 1.2 GB" without a total, then ", 820 MB written out"
// as above; "reading back: 36% of 820 MB" while the report reads it back.
std::string counting_label_text(const CountProgress& figures);

// ---- When to show them ------------------------------------------------------------------------

// A count that ends within half a second shows nothing; a longer one is shown at most ten
// times a second.
inline constexpr double progress_delay_seconds = 0.5;
inline constexpr double progress_redraw_seconds = 0.1;

struct ProgressPace {
    bool shown = false;
    double last_shown = 0;  // seconds into the count
};

// True when the figures are due to be shown; the pace then counts them as shown.
bool time_to_show(ProgressPace& pace, const CountProgress& figures);
