#pragma once
// How many threads the engine counts and sorts with, and a way to run work on them.
#include <cstddef>
#include <functional>

// The CPUs this process may run on (its affinity mask), at most max_engine_threads; or
// LINETALLY_THREADS when it holds a whole number from 1 up (larger values are capped at
// max_engine_threads, anything else is ignored). 1 means the engine's sequential path.
std::size_t engine_thread_count();

constexpr std::size_t max_engine_threads = 64;

// Calls `work(i)` for every i below `parts`: parts 1 and up on threads of their own, part 0 on
// the calling thread, and returns when all are done. A thread that cannot be started is no
// error: its part runs on the calling thread instead, after part 0.
void run_in_parallel(std::size_t parts, const std::function<void(std::size_t)>& work);
