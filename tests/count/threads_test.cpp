// The engine's thread count and its parallel runner.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "count/engine/engine.h"

namespace {

// Checks that the thread count follows LINETALLY_THREADS, or else the CPUs this process may run
// on, with the same upper limit for both, and that the parallel runner calls each part once.
std::size_t allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return std::min<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&set)), max_engine_threads);
}

TEST(EngineThreads, TheVariableSetsTheCountAndAnythingButAWholeNumberIsIgnored) {
    struct Case {
        const char* value;
        std::size_t expected;  // 0: the CPUs of the affinity mask
    };
    // Numbers above the limit are cut to 64, even one too large for 64 bits. Signs, spaces and
    // trailing letters, which strtoul would accept, fall back to the CPU count.
    const Case cases[] = {{"1", 1}, {"3", 3}, {"64", 64}, {"65", 64}, {"99999999999999999999", 64},
                          {"0", 0}, {"", 0},  {"-2", 0},  {"+2", 0},  {"2x", 0}, {" 2", 0}};
    for (const Case& c : cases) {
        setenv("LINETALLY_THREADS", c.value, 1);
        EXPECT_EQ(engine_thread_count(), c.expected ? c.expected : allowed_cpus()) << '"' << c.value << '"';
    }
    unsetenv("LINETALLY_THREADS");
    EXPECT_EQ(engine_thread_count(), allowed_cpus());
}

TEST(EngineThreads, EveryPartRunsExactlyOnce) {
    for (std::size_t parts : {0u, 1u, 2u, 7u}) {
        // Atomic counters start at zero and would also catch one part running twice at the same
        // time.
        std::vector<std::atomic<int>> runs(parts);
        run_in_parallel(parts, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < parts; ++i) EXPECT_EQ(runs[i].load(), 1) << parts << " parts, part " << i;
    }
}

}  // namespace
