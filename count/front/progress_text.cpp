/*
 * Turns the figures of a running count into short texts and decides when they are due. Small
 * formatters make sizes, grouped numbers and times; the arithmetic functions derive rate,
 * percentage and time left, and return nothing where a figure cannot be known. The status line and
 * the label join these pieces, leaving out each one that has no value, and switch to another
 * wording while data is read back. Only time_to_show changes anything: it records in the caller's
 * pace when figures were last shown.
 */
#include "count/front/progress_text.h"

#include <cmath>

#include "count/report/report.h"

// ---- Pieces ----------------------------------------------------------------------------------

std::string format_size(double bytes) {
    // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 along
    // with the negatives.
    if (!(bytes >= 0)) bytes = 0;
    if (bytes < 999.5) return format_string("%.0f B", bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    constexpr int last_unit = 5;
    double value = bytes / 1000;
    int unit = 0;
    // 999.5 and above would print as "1000": that is the next unit's "1.0".
    while (value >= 999.5 && unit < last_unit) {
        // For example 999,600 bytes is 999.6 KB, which goes round once more to 0.9996 and prints
        // as "1.0 MB". Past the last unit the number simply grows.
        value /= 1000;
        ++unit;
    }
    // From 9.95 on, one decimal would round to "10.0", so 9.96 MB prints as "10 MB" and 9.94 MB as
    // "9.9 MB".
    if (value < 9.95) return format_string("%.1f %s", value, units[unit]);
    return format_string("%.0f %s", value, units[unit]);
}

std::string format_thousands(std::uint64_t number) {
    std::string digits = std::to_string(number);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: with the 8
        // digits of 31200000, at i = 2 and i = 5. The test on i keeps 100000 from starting with
        // one.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string format_time_left(double seconds) {
    // A century caps the time left at a rate near zero.
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    // Rounded before it is split, so 59.6 s becomes "1 min 0 s" and not "60 s". NaN and negatives
    // give 0, and the cap keeps the cast to an integer in range.
    double whole = std::round(seconds > 0 ? std::fmin(seconds, longest) : 0);
    auto total = static_cast<unsigned long long>(whole);
    unsigned long long hours = total / 3600, minutes = total % 3600 / 60, rest = total % 60;
    if (hours > 0) return format_string("%llu h %llu min", hours, minutes);
    if (minutes > 0) return format_string("%llu min %llu s", minutes, rest);
    return format_string("%llu s", rest);
}

// ---- Arithmetic on the figures ----------------------------------------------------------------

std::optional<double> byte_rate(const CountProgress& figures) {
    if (!(figures.seconds > 0)) return std::nullopt;
    return static_cast<double>(figures.bytes_read) / figures.seconds;
}

std::optional<int> percent_done(const CountProgress& figures) {
    if (figures.bytes_total == 0) return std::nullopt;
    if (figures.bytes_read >= figures.bytes_total) return 100;  // a file may grow while read
    double share = static_cast<double>(figures.bytes_read) * 100 / static_cast<double>(figures.bytes_total);
    return static_cast<int>(share);
}

std::optional<double> seconds_left(const CountProgress& figures) {
    std::optional<double> rate = byte_rate(figures);
    if (figures.bytes_total == 0 || !rate || !(*rate > 0)) return std::nullopt;
    // Has to come before the subtraction below, which is unsigned and would wrap to a huge number
    // once a grown file has been read past its total.
    if (figures.bytes_read >= figures.bytes_total) return 0.0;
    return static_cast<double>(figures.bytes_total - figures.bytes_read) / *rate;
}

// ---- The two texts -------------------------------------------------------------------------

namespace {

int percent_read_back(const CountProgress& figures) {
    // Also keeps the division below from a zero divisor.
    if (figures.written_out == 0 || figures.read_back >= figures.written_out) return 100;
    return static_cast<int>(static_cast<double>(figures.read_back) * 100 / static_cast<double>(figures.written_out));
}

std::string reading_back_line(const CountProgress& figures) {
    return "linetally: reading back " + format_size(static_cast<double>(figures.read_back)) + " of " +
           format_size(static_cast<double>(figures.written_out)) + " written out" +
           format_string(" (%d%%), ", percent_read_back(figures)) + format_thousands(figures.lines) + " lines";
}

std::string written_out(const CountProgress& figures) {
    if (figures.written_out == 0) return "";
    return ", " + format_size(static_cast<double>(figures.written_out)) + " written out";
}

}  // namespace

std::string status_line_text(const CountProgress& figures) {
    if (figures.reading_back) return reading_back_line(figures);
    std::string text = "linetally: " + format_size(static_cast<double>(figures.bytes_read));
    if (std::optional<int> percent = percent_done(figures)) {
        text += " of " + format_size(static_cast<double>(figures.bytes_total));
        text += format_string(" (%d%%)", *percent);
    }
    text += ", " + format_thousands(figures.lines) + " lines";
    text += ", " + format_thousands(figures.distinct) + " distinct";
    if (std::optional<double> rate = byte_rate(figures)) text += ", " + format_size(*rate) + "/s";
    if (std::optional<double> left = seconds_left(figures)) text += ", " + format_time_left(*left) + " left";
    return text + written_out(figures);
}

std::string counting_label_text(const CountProgress& figures) {
    if (figures.reading_back) {
        return format_string("reading back: %d%% of ", percent_read_back(figures)) +
               format_size(static_cast<double>(figures.written_out));
    }
    std::optional<int> percent = percent_done(figures);
    if (!percent) return "counting: " + format_size(static_cast<double>(figures.bytes_read)) + written_out(figures);
    return format_string("counting: %d%% of ", *percent) + format_size(static_cast<double>(figures.bytes_total)) +
           written_out(figures);
}

// ---- When to show them ------------------------------------------------------------------------

bool time_to_show(ProgressPace& pace, const CountProgress& figures) {
    // The engine calls its hook every tenth of a second as well; a millisecond of slack keeps
    // rounding in the clock's seconds from skipping every other call.
    constexpr double slack = 0.001;
    if (figures.seconds < progress_delay_seconds) return false;
    // With the last showing at 0.600 s, a call at 0.6995 s is 0.0995 s later and passes only
    // thanks to the slack; without it the text would wait for the call after.
    if (pace.shown && figures.seconds - pace.last_shown < progress_redraw_seconds - slack) return false;
    pace.shown = true;
    // Seconds run from the start of one count, so each count needs a fresh pace: with an old value
    // of 30 here, a new count would show nothing for its first 30 seconds.
    pace.last_shown = figures.seconds;
    return true;
}
