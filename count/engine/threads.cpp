#include "count/engine/engine.h"

#include <sched.h>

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

}  // namespace

std::size_t engine_thread_count() {
    std::size_t chosen = whole_number(std::getenv("LINETALLY_THREADS"));
    if (chosen == 0) chosen = cpus_allowed();
    return chosen < max_engine_threads ? chosen : max_engine_threads;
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
