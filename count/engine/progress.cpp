/*
 * Paces a caller's hook by a steady clock: start_progress arms a ticker, tick_progress reports at
 * most once per interval, and wait_readable keeps ticking while a descriptor has nothing to read.
 */
#include "count/engine/progress.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

ProgressTicker start_progress(const ProgressHook& hook, std::uint64_t bytes_total) {
    ProgressTicker ticker;
    if (!hook) return ticker;
    // The ticker keeps only the address, so the hook must outlive it.
    ticker.hook = &hook;
    ticker.start = std::chrono::steady_clock::now();
    ticker.next_report = ticker.start + progress_interval;
    ticker.figures.bytes_total = bytes_total;
    return ticker;
}

void tick_progress(ProgressTicker& ticker) {
    if (!ticker.hook) return;
    auto now = std::chrono::steady_clock::now();
    if (now < ticker.next_report) return;
    // Counted from now, not from the missed deadline, so a late tick is not followed by a burst.
    ticker.next_report = now + progress_interval;
    ticker.figures.seconds = std::chrono::duration<double>(now - ticker.start).count();
    (*ticker.hook)(ticker.figures);
}

std::uint64_t bytes_left_in_file(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    off_t offset = lseek(descriptor, 0, SEEK_CUR);
    if (offset < 0 || offset >= status.st_size) return 0;
    return static_cast<std::uint64_t>(status.st_size - offset);
}

void wait_readable(ProgressTicker& ticker, int descriptor) {
    if (!ticker.hook) return;
    auto interval_ms = static_cast<int>(progress_interval.count());
    for (;;) {
        pollfd wanted{descriptor, POLLIN, 0};
        int ready = poll(&wanted, 1, interval_ms);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return;
        // Reached on a timeout or an interrupted poll; the clock check decides whether a report is
        // due.
        tick_progress(ticker);
    }
}
