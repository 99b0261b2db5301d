// Times the two phases of a run apart and measures the memory the report adds to the table:
// the count (read_lines), then the report (sort, selection, rows, written to standard output).
//   report_phase FILE [alpha] > /dev/null
// Prints one line on standard error: seconds and peak resident MB after each phase.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "count/engine/engine.h"
#include "count/report/report.h"

namespace {

// The process's peak resident size so far, in MB (VmHWM of /proc/self/status).
double peak_resident_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: report_phase FILE [alpha] > /dev/null\n");
        return 2;
    }
    SortOrder order = argc > 2 && std::strcmp(argv[2], "alpha") == 0 ? SortOrder::alpha : SortOrder::count;
    std::FILE* input = std::fopen(argv[1], "r");
    if (!input) {
        std::perror(argv[1]);
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    reset_table();
    read_lines(input, false);
    std::fclose(input);
    double count_seconds = seconds_since(start);
    double count_mb = peak_resident_mb();

    start = std::chrono::steady_clock::now();
    std::vector<const CountEntry*> sorted;
    if (!sorted_entries(order, sorted)) return 1;
    double sort_seconds = seconds_since(start);
    RunResult result;
    result.out.set_rows(select_rows(std::move(sorted), 1, -1));
    bool written = print_result(result);
    double report_seconds = seconds_since(start);
    double report_mb = peak_resident_mb();
    std::fprintf(stderr,
                 "%llu entries: count %.3f s, peak %.0f MB; report %.3f s (sort %.3f s), peak %.0f MB, "
                 "%.1f bytes per entry beyond the table\n",
                 static_cast<unsigned long long>(table_distinct()), count_seconds, count_mb, report_seconds,
                 sort_seconds, report_mb, (report_mb - count_mb) * 1048576.0 / static_cast<double>(std::max<std::uint64_t>(table_distinct(), 1)));
    return written ? 0 : 1;
}
