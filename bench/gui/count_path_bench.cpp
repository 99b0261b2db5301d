// What the window's Count does around the engine, piece by piece, on one file: the count
// (run_app), the echo on the console (print_result, standard output on /dev/null) and the text
// built for the view (result_display). Neither of the last two should cost more than the count.
//   gui_count_path_bench FILE [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "count/front/console.h"
#include "count/front/gui_actions.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Body>
double ms_of(Body body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui_count_path_bench FILE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::FILE* report = fdopen(dup(1), "w");
    if (report == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    for (int round = 0; round < rounds; ++round) {
        RunResult result;
        const double count_ms = ms_of([&] { run_app(result, {argv[1]}); });
        const double echo_ms = ms_of([&] { print_result(result); });
        std::size_t view_bytes = 0;
        const double view_ms = ms_of([&] {
            view_bytes = result_display(result, "count: rc 0").view_text.size();
        });
        std::fprintf(report,
                     "%zu rows: count %8.1f ms   echo %7.1f ms (%.2fx)   view text %7.1f ms (%.2fx, "
                     "%zu bytes)\n",
                     result.out.size(), count_ms, echo_ms, echo_ms / count_ms, view_ms,
                     view_ms / count_ms, view_bytes);
    }
    std::fclose(report);
    return 0;
}
