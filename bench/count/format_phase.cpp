// Times the writing of one report in every output format, side by side: the file is counted
// and sorted once, then the same rows are written to standard output in each format in turn.
//   format_phase FILE [RUNS [NAME...]] > /dev/null     (NAME: a format's row, such as "tsv")
// Prints a markdown table on standard error: the best and the median of RUNS (default 5) per
// format, each median against the text format's, and the processor time of all threads (user
// and system) of the median run, which a busy machine disturbs less than the wall clock.
#include <algorithm>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "count/engine/engine.h"
#include "count/report/report.h"

namespace {

struct Variant {
    const char* name;
    RowStyle style;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User and system time of every thread of the process so far.
double processor_seconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
    double wall;
    double processor;
    bool operator<(const Timing& other) const { return wall < other.wall; }
};

// One report written whole, as the program writes it: its header, its rows in the style (the
// running counts of --cumulative summed first), flushed.
Timing time_report(const std::vector<const CountEntry*>& rows, const RowStyle& style) {
    auto start = std::chrono::steady_clock::now();
    double processor_start = processor_seconds();
    RunResult result;
    std::string header = header_line(style);
    if (!header.empty()) result.out.push_back(header);
    result.out.set_rows(rows, style);
    print_result(result);
    return {seconds_since(start), processor_seconds() - processor_start};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: format_phase FILE [RUNS] > /dev/null\n");
        return 2;
    }
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::FILE* input = std::fopen(argv[1], "r");
    if (!input) {
        std::perror(argv[1]);
        return 1;
    }
    reset_table();
    read_lines(input, false);
    std::fclose(input);
    std::vector<const CountEntry*> sorted;
    if (!sorted_entries(SortOrder::count, sorted)) return 1;
    std::vector<const CountEntry*> rows = select_rows(std::move(sorted), 1, -1);
    std::uint64_t total = table_total();

    const Variant variants[] = {
        {"text", {RowFormat::text, false, false, total}},
        {"tsv", {RowFormat::tsv, false, false, total}},
        {"csv", {RowFormat::csv, false, false, total}},
        {"jsonl", {RowFormat::jsonl, false, false, total}},
        {"text --percent --cumulative", {RowFormat::text, true, true, total}},
        {"tsv --percent --cumulative", {RowFormat::tsv, true, true, total}},
        {"jsonl --percent --cumulative", {RowFormat::jsonl, true, true, total}},
    };
    std::fprintf(stderr, "%zu rows, %zu threads, %d runs each\n\n", rows.size(), engine_thread_count(), runs);
    std::fprintf(stderr, "| format | best s | median s | median vs text | processor s |\n|---|---:|---:|---:|---:|\n");
    double text_median = 0;
    for (const Variant& variant : variants) {
        bool wanted = argc <= 3;
        for (int i = 3; i < argc; ++i) wanted = wanted || std::string(variant.name) == argv[i];
        if (!wanted) continue;
        std::vector<Timing> times;
        for (int run = 0; run < runs; ++run) times.push_back(time_report(rows, variant.style));
        std::sort(times.begin(), times.end());
        const Timing& median = times[times.size() / 2];
        if (text_median == 0) text_median = median.wall;
        std::fprintf(stderr, "| %s | %.3f | %.3f | %.2fx | %.3f |\n", variant.name, times.front().wall, median.wall,
                     median.wall / text_median, median.processor);
    }
    return 0;
}
