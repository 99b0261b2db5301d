#pragma once
// How many threads the engine counts and sorts with, and a way to run work on them.
#include <cstddef>
#include <functional>

// The CPUs this process may run on (its affinity mask), at most max_engine_threads; or
// LINETALLY_THREADS when it holds a whole number from 1 up (larger values are capped at
// max_engine_threads, anything else is ignored). 1 means the engine's sequential path.
// Under a limit on the address space (ulimit -v) the threads' stacks may take an eighth of it,
// which caps the count, and malloc's arenas are capped too (see fit_malloc_arenas).
std::size_t engine_thread_count();

// Under a limit on the address space (ulimit -v), keeps the arenas malloc makes for threads to
// an eighth of it: each arena reserves 64 MB of address space, so a thread of its own for every
// helper would take the room the count needs. Returns the cap, or 0 when there is no limit.
std::size_t fit_malloc_arenas();

constexpr std::size_t max_engine_threads = 64;

// Calls `work(i)` for every i below `parts`: parts 1 and up on threads of their own, part 0 on
// the calling thread, and returns when all are done. A thread that cannot be started is no
// error: its part runs on the calling thread instead, after part 0.
void run_in_parallel(std::size_t parts, const std::function<void(std::size_t)>& work);
