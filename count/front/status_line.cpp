#include "count/front/status_line.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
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

// ---- Signals while the line is drawn -----------------------------------------------------

constexpr char erase_bytes[] = "\r\033[K";

// What the handler needs, readable from any thread at any moment.
std::atomic<int> descriptor_drawn_on{-1};  // of the watched line while it is on the screen
pthread_t drawing_thread;                  // the only thread that draws the line
struct sigaction interrupt_before {};
struct sigaction terminate_before {};

// Runs on the drawing thread (a signal that reached a helper is passed on to it), so no draw
// can go on after the erase: the signal ends the process when the handler returns.
extern "C" void erase_and_end(int signal) {
    if (!pthread_equal(pthread_self(), drawing_thread)) {
        pthread_kill(drawing_thread, signal);
        return;
    }
    int descriptor = descriptor_drawn_on.load();
    if (descriptor >= 0 && write(descriptor, erase_bytes, sizeof erase_bytes - 1) < 0) {
        // nothing left to do about a terminal that is gone
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    raise(signal);  // blocked until the handler returns, then it ends the process
}

void catch_signal(int signal, struct sigaction& before) {
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = erase_and_end;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(signal, &action, nullptr);
}

void erase_on_signals(StatusLine& line) {
    drawing_thread = pthread_self();
    line.erased_on_signals = true;
    catch_signal(SIGINT, interrupt_before);
    catch_signal(SIGTERM, terminate_before);
}

void stop_erasing_on_signals(StatusLine& line) {
    if (!line.erased_on_signals) return;
    line.erased_on_signals = false;
    if (interrupt_before.sa_handler != SIG_IGN) sigaction(SIGINT, &interrupt_before, nullptr);
    if (terminate_before.sa_handler != SIG_IGN) sigaction(SIGTERM, &terminate_before, nullptr);
    descriptor_drawn_on.store(-1);
}

}  // namespace

StatusLine console_status_line() {
    if (!isatty(STDERR_FILENO) || progress_switched_off()) return StatusLine{};
    StatusLine line = status_line_on(STDERR_FILENO);
    erase_on_signals(line);
    return line;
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
    if (line.erased_on_signals) descriptor_drawn_on.store(line.descriptor);
    write_all(line.descriptor, "\r" + text + "\033[K");
    line.drawn = true;
    line.last_text = std::move(text);
}

void erase_status_line(StatusLine& line) {
    if (line.drawn) {
        write_all(line.descriptor, erase_bytes);
        line.drawn = false;
    }
    stop_erasing_on_signals(line);
}

void run_app_with_status_line(RunResult& result, const std::vector<std::string>& arguments) {
    StatusLine status = console_status_line();
    run_app(result, arguments, status_line_hook(status));
    erase_status_line(status);
}
