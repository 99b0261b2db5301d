#include "count/engine/engine.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A whole number from 1 up, or 0 for anything else (no digits, a sign, trailing bytes, zero).
std::size_t whole_number(const char* text) {
    if (!text || !*text) return 0;
    std::size_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value > max_engine_threads ? value : value * 10 + static_cast<std::size_t>(*p - '0');
    }
    return value;
}

std::size_t cpus_allowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<std::size_t>(count) : 1;
}

// An eighth of the limit on the address space (ulimit -v), or 0 when there is none: the room
// that malloc's thread arenas, and apart from them the threads' stacks, may take.
std::uint64_t address_space_share() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(limit.rlim_cur) / 8, 1);
}

// The address space a thread's stack reserves: the stack limit, as the C library takes it.
std::uint64_t thread_stack_bytes() {
    constexpr std::uint64_t unlimited_stack = std::uint64_t{32} << 20;  // the C library's choice then
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unlimited_stack;
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(limit.rlim_cur), 1);
}

}  // namespace

std::size_t fit_malloc_arenas() {
    constexpr std::uint64_t arena_reservation = std::uint64_t{64} << 20;
    std::uint64_t share = address_space_share();
    if (share == 0) return 0;
    // The main arena grows the heap itself and reserves nothing; the others reserve their 64 MB.
    std::uint64_t arenas = 1 + share / arena_reservation;
    auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(arenas, 8 * max_engine_threads));
    mallopt(M_ARENA_MAX, static_cast<int>(cap));
    return cap;
}

std::size_t engine_thread_count() {
    fit_malloc_arenas();
    std::size_t chosen = whole_number(std::getenv("LINETALLY_THREADS"));
    if (chosen == 0) chosen = cpus_allowed();
    std::size_t most = max_engine_threads;
    if (std::uint64_t share = address_space_share()) {
        most = static_cast<std::size_t>(std::clamp<std::uint64_t>(share / thread_stack_bytes(), 1, most));
    }
    return std::min(chosen, most);
}

void run_in_parallel(std::size_t parts, const std::function<void(std::size_t)>& work) {
    std::vector<std::thread> threads;
    std::vector<std::size_t> left_over;
    threads.reserve(parts);
    for (std::size_t i = 1; i < parts; ++i) {
        try {
            threads.emplace_back(work, i);
        } catch (const std::system_error&) {
            left_over.push_back(i);
        }
    }
    if (parts > 0) work(0);
    for (std::size_t i : left_over) work(i);
    for (std::thread& thread : threads) thread.join();
}
