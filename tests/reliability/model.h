#pragma once
// The report that a count of given bytes must produce, worked out the plainest way: split at LF,
// strip trailing CR and LF, cut at the first NUL, count, order by count then bytes.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct ModelReport {
    std::string out;      // the rows, each with its newline
    std::string summary;  // the summary line with its newline
};

inline ModelReport model_report(const std::string& bytes) {
    std::map<std::string, unsigned long> counts;
    unsigned long total = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t lf = bytes.find('\n', at);
        std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        std::string line = bytes.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        ++counts[line.substr(0, line.find('\0'))];
        ++total;
        at = end;
    }
    std::vector<std::pair<std::string, unsigned long>> rows(counts.begin(), counts.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    ModelReport report;
    char count[32];
    for (const auto& [text, n] : rows) {
        std::snprintf(count, sizeof count, "%7lu  ", n);
        report.out += count + text + "\n";
    }
    report.summary = "linetally: " + std::to_string(counts.size()) + " distinct line(s) in " + std::to_string(total) +
                     " total line(s)\n";
    return report;
}
