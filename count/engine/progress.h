#pragma once
// The readers' side of the progress hook: the engine never prints, it only hands the figures
// to a hook of the caller's, on the caller's own thread.
#include <chrono>
#include <cstdint>

#include "count/engine/engine.h"

// ---- Used by the readers -----------------------------------------------------------------

// The clock and the figures of one count; inert without a hook.
struct ProgressTicker {
    const ProgressHook* hook = nullptr;
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point next_report{};
    CountProgress figures;
};

// Starts the clock; `bytes_total` is 0 for a stream of unknown length.
ProgressTicker start_progress(const ProgressHook& hook, std::uint64_t bytes_total);

// Calls the hook with the figures when its interval has passed since the last call.
void tick_progress(ProgressTicker& ticker);

// Bytes left to read in the descriptor's regular file from its current offset, or 0 when it
// is no regular file (a pipe, a terminal, a device) or its size cannot be read.
std::uint64_t bytes_left_in_file(int descriptor);

// Waits until the descriptor has bytes (or its end, or an error) to read, calling the hook
// every interval meanwhile, so a slow pipe never keeps the caller from its hook.
void wait_readable(ProgressTicker& ticker, int descriptor);
