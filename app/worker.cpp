/*
 * Delays a screenshot on a detached thread, then ends the whole process with the result as exit
 * status. start_screenshot_worker prepares the pipe and signal handlers before the thread exists;
 * worker_main then alternates between checking the stop flag, checking elapsed time and sleeping
 * in wait_for_wake. A signal handler reaches that sleep through stop_requested plus a byte in
 * wake_pipe. The GUI thread reaches the worker through retired, guarded by capture_mutex, which
 * decides whether capture_and_exit proceeds or returns.
 */
#include "app/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "app/common_options.h"
#include "shot/screenshot.h"

volatile std::sig_atomic_t stop_requested = 0;
int wake_pipe[2] = {-1, -1};

namespace {

constexpr double settle_seconds = 2.0;
// Largest wait converted exactly: 2147483 s gives 2147483000 ms, plus the rounding millisecond,
// which still fits an int. Longer waits are clamped.
constexpr double poll_seconds_max = 2147483.0;
constexpr int poll_milliseconds_max = INT32_MAX;

// ---- Retirement ----

// Held by the worker from the moment it decides to capture until the process ends, and by
// retire_screenshot_worker() while it sets `retired`; so the capture and the GUI's close of
// the display never overlap. A plain pthread mutex: nothing destroys it at exit while the
// detached worker may still hold it.
pthread_mutex_t capture_mutex = PTHREAD_MUTEX_INITIALIZER;
// Read and written under capture_mutex; it goes from false to true and is never reset.
bool retired = false;

// ---- Signals ----

void request_stop(int) {
    // The handler can interrupt code that is about to read errno, and write may change it.
    int saved_errno = errno;
    // Set before the byte is written, so a worker woken by the pipe finds the flag already up.
    stop_requested = 1;
    if (wake_pipe[1] >= 0) {
        const unsigned char one = 1;
        ssize_t ignored = write(wake_pipe[1], &one, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

struct SavedHandlers {
    struct sigaction term {};
    struct sigaction interrupt {};
};

SavedHandlers install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    // SA_RESTART spares other blocking calls from EINTR, but poll is not restarted, so
    // wait_for_wake handles EINTR itself.
    action.sa_flags = SA_RESTART;
    SavedHandlers saved;
    sigaction(SIGTERM, &action, &saved.term);
    sigaction(SIGINT, &action, &saved.interrupt);
    return saved;
}

void restore_handlers(const SavedHandlers& saved) {
    sigaction(SIGTERM, &saved.term, nullptr);
    sigaction(SIGINT, &saved.interrupt, nullptr);
}

// ---- Clock and wait ----

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

int64_t milliseconds_since(const timespec& start) {
    timespec now = monotonic_now();
    int64_t nanoseconds = (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000000000LL +
                          (static_cast<int64_t>(now.tv_nsec) - start.tv_nsec);
    return nanoseconds / 1000000LL;
}

// Splits the seconds and carries nanoseconds: 1.25 s after 10 s 900000000 ns gives 11 s 1150000000
// ns, normalized to 12 s 150000000 ns.
timespec deadline_after(double seconds) {
    timespec deadline = monotonic_now();
    auto whole = static_cast<time_t>(seconds);
    deadline.tv_sec += whole;
    deadline.tv_nsec += static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

double seconds_until(const timespec& deadline) {
    timespec now = monotonic_now();
    return static_cast<double>(deadline.tv_sec - now.tv_sec) +
           static_cast<double>(deadline.tv_nsec - now.tv_nsec) / 1e9;
}

int poll_timeout_for(double remaining_seconds) {
    if (remaining_seconds > poll_seconds_max) return poll_milliseconds_max;
    // Truncates, then adds one: 0.0004 s becomes 1 ms, not 0, which would make poll return at
    // once.
    return static_cast<int>(remaining_seconds * 1000.0) + 1;
}

// Waits until `seconds` have passed or the wake pipe becomes readable. A wait interrupted
// by a signal is resumed with the time that is left.
void wait_for_wake(double seconds) {
    timespec deadline = deadline_after(seconds);
    for (;;) {
        double remaining = seconds_until(deadline);
        if (remaining <= 0) return;
        // poll ignores a negative descriptor, so without a pipe this is a plain timed sleep.
        pollfd wake{wake_pipe[0], POLLIN, 0};
        int ready = poll(&wake, 1, poll_timeout_for(remaining));
        if (ready < 0 && errno == EINTR) continue;
        return;
    }
}

// ---- Capture ----

// Captures the window and ends the process; returns only when the worker was retired.
void capture_and_exit(Display* display, Window window) {
    // Stays locked on both paths that reach _exit; unlocking earlier would let the GUI close the
    // display during the capture.
    pthread_mutex_lock(&capture_mutex);
    if (retired) {
        pthread_mutex_unlock(&capture_mutex);
        return;
    }
    const CommonOptions& options = common_options();
    std::string error;
    XLockDisplay(display);
    bool written = take_screenshot(display, window, 0, 0, options.screenshot_path, error);
    XUnlockDisplay(display);
    if (!written) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        std::fflush(stderr);
        // _exit skips exit handlers and static destructors, which could pull state from under the
        // running GUI thread. It flushes no stdio either, hence the fflush before it.
        _exit(1);
    }
    // A negative verbosity silences the success message, not errors.
    if (options.verbosity >= 0) {
        std::fprintf(stderr, "screenshot written to %s\n", options.screenshot_path.c_str());
        std::fflush(stderr);
    }
    _exit(0);
}

struct WorkerArguments {
    Display* display;
    Window window;
};

void* worker_thread(void* raw) {
    WorkerArguments arguments = *static_cast<WorkerArguments*>(raw);
    // The thread owns the heap block and frees it now, because worker_main usually ends the
    // process instead of returning.
    delete static_cast<WorkerArguments*>(raw);
    worker_main(arguments.display, arguments.window);
    return nullptr;
}

bool start_detached_thread(Display* display, Window window) {
    auto* arguments = new WorkerArguments{display, window};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete arguments;
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, worker_thread, arguments);
    pthread_attr_destroy(&attributes);
    // Ownership passes to the thread only when creation succeeds.
    if (failed) delete arguments;
    return failed == 0;
}

}  // namespace

// ---- The worker ----

void worker_main(Display* display, Window window) {
    timespec start = monotonic_now();
    for (;;) {
        // Tested before the elapsed time, so a signal arriving during the wait wins over a capture
        // that has just come due.
        if (stop_requested) _exit(0);
        double elapsed = static_cast<double>(milliseconds_since(start)) / 1000.0;
        if (elapsed >= settle_seconds) {
            capture_and_exit(display, window);
            return;
        }
        wait_for_wake(settle_seconds - elapsed);
    }
}

// ---- Start and retirement ----

bool start_screenshot_worker(Display* display, Window window) {
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    // Handlers go in after the pipe and before the thread, so a signal arriving as the worker
    // starts is already caught.
    SavedHandlers saved = install_stop_handlers();
    if (start_detached_thread(display, window)) return true;
    restore_handlers(saved);
    return false;
}

void retire_screenshot_worker() {
    pthread_mutex_lock(&capture_mutex);
    retired = true;
    pthread_mutex_unlock(&capture_mutex);
}
