#include "count/front/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "count/front/console.h"

namespace {

bool progress_switched_off() {
    const char* setting = std::getenv("LINETALLY_PROGRESS");
    return setting != nullptr && std::strcmp(setting, "0") == 0;
}

// The terminal's width in columns, 0 when it cannot be told.
int terminal_columns(int descriptor) {
    winsize size{};
    if (ioctl(descriptor, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

// A line as wide as the terminal would wrap, and the carriage return of the next draw would
// only go back to its last row; the last column stays free.
std::string fit_to_width(std::string text, int columns) {
    if (columns > 1 && text.size() >= static_cast<std::size_t>(columns)) {
        text.resize(static_cast<std::size_t>(columns - 1));
    }
    return text;
}

// A terminal that cannot be written any more is simply not drawn on.
void write_all(int descriptor, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

StatusLine console_status_line() {
    if (!isatty(STDERR_FILENO) || progress_switched_off()) return StatusLine{};
    return status_line_on(STDERR_FILENO);
}

StatusLine status_line_on(int descriptor) {
    StatusLine line;
    line.descriptor = descriptor;
    return line;
}

ProgressHook status_line_hook(StatusLine& line) {
    if (line.descriptor < 0) return {};
    return [&line](const CountProgress& figures) { draw_status_line(line, figures); };
}

void draw_status_line(StatusLine& line, const CountProgress& figures) {
    if (line.descriptor < 0 || !time_to_show(line.pace, figures)) return;
    std::string text = fit_to_width(status_line_text(figures), terminal_columns(line.descriptor));
    if (line.drawn && text == line.last_text) return;
    write_all(line.descriptor, "\r" + text + "\033[K");
    line.drawn = true;
    line.last_text = std::move(text);
}

void erase_status_line(StatusLine& line) {
    if (!line.drawn) return;
    write_all(line.descriptor, "\r\033[K");
    line.drawn = false;
}

void run_app_with_status_line(RunResult& result, const std::vector<std::string>& arguments) {
    StatusLine status = console_status_line();
    run_app(result, arguments, status_line_hook(status));
    erase_status_line(status);
}
