#pragma once
// The status line of a long count on a terminal: drawn on standard error in place, at most
// ten times a second once the count has run for half a second, and erased before the report.
#include <string>

#include "count/engine/engine.h"
#include "count/front/progress_text.h"

struct StatusLine {
    int descriptor = -1;  // where it is drawn; -1 when it is off
    ProgressPace pace;
    bool drawn = false;   // a line is on the screen and has to be erased
    std::string last_text;
    bool erased_on_signals = false;  // SIGINT and SIGTERM erase it until erase_status_line
};

// The line for standard error: on only when standard error is a terminal and
// LINETALLY_PROGRESS is not "0"; everywhere else nothing is ever written. While it is on,
// until erase_status_line, SIGINT and SIGTERM erase a drawn line and then end the process by
// the same signal, so the shell sees the status it expects and its prompt starts on a clean
// line; a signal the process was started with ignored stays ignored.
StatusLine console_status_line();

// A line drawn on `descriptor`, whatever it is (for tests).
StatusLine status_line_on(int descriptor);

// The hook that draws `line`; an empty hook when the line is off, so the count runs exactly
// as it does without one.
ProgressHook status_line_hook(StatusLine& line);

// Draws the figures in place ("\r", the text cut to the terminal's width, "\033[K") when they
// are due and their text has changed.
void draw_status_line(StatusLine& line, const CountProgress& figures);

// Erases a drawn line ("\r\033[K"), leaving the cursor where the line began; gives SIGINT and
// SIGTERM back the handling they had before console_status_line.
void erase_status_line(StatusLine& line);
