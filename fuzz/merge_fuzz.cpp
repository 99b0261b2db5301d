// The merge on any bytes, against a plain model: a line is a row when printing its count and
// text gives the line back; rows add up by text (folded or not), the first spelling shown.
//
// Input: one flags byte (bit 0 folds case, bit 1 lets the last row go without its LF), then
// the report. It is merged from a file, in alpha order, so every row's place is known.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "count/front/counting.h"
#include "fuzz/fuzz_check.h"

namespace {

// ---- The model ----

std::string printed_count(std::uint64_t count) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%7" PRIu64, count);
    return digits;
}

// The count of a count column: blanks, then digits without a leading zero, within 64 bits.
bool model_count(const std::string& column, std::uint64_t& count) {
    std::size_t first = column.find_first_not_of(' ');
    if (first == std::string::npos || column[first] < '1' || column[first] > '9') return false;
    if (column.find_first_not_of("0123456789", first) != std::string::npos) return false;
    errno = 0;
    count = std::strtoull(column.c_str() + first, nullptr, 10);
    return errno == 0;
}

bool model_row(const std::string& line, std::uint64_t& count, std::string& text) {
    for (std::size_t width = 7; width + 2 <= line.size() && width <= 27; ++width) {
        if (line.compare(width, 2, "  ") != 0) continue;
        std::string column = line.substr(0, width);
        if (!model_count(column, count) || printed_count(count) != column) continue;
        text = line.substr(width + 2);
        return text.find('\0') == std::string::npos;
    }
    return false;
}

std::string folded(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct ModelRow {
    std::string text;
    std::uint64_t count = 0;
};

struct Model {
    std::map<std::string, ModelRow> rows;  // by key
    std::uint64_t total = 0;
    std::string error;                     // the line's message, when the merge must fail
};

Model model_merge(const std::string& report, bool fold, const std::string& path) {
    Model model;
    std::size_t at = 0;
    for (std::uint64_t line_number = 1; at < report.size(); ++line_number) {
        std::size_t lf = report.find('\n', at);
        std::size_t end = lf == std::string::npos ? report.size() : lf;
        std::string line = report.substr(at, end - at);
        at = end + 1;
        std::string where = "linetally: " + path + ":" + std::to_string(line_number) + ": ";
        std::uint64_t count = 0;
        std::string text;
        if (!model_row(line, count, text)) {
            model.error = where + "not a count row";
            return model;
        }
        if (count > UINT64_MAX - model.total) {
            model.error = where + "counts add up to more than 64 bits";
            return model;
        }
        model.total += count;
        ModelRow& row = model.rows[fold ? folded(text) : text];
        if (row.count == 0) row.text = text;
        row.count += count;
    }
    return model;
}

std::vector<std::string> model_out(const Model& model) {
    std::map<std::string, std::uint64_t> by_text;  // byte order, as the report sorts
    for (const auto& [key, row] : model.rows) by_text[row.text] = row.count;
    std::vector<std::string> out;
    for (const auto& [text, count] : by_text) out.push_back(printed_count(count) + "  " + text);
    return out;
}

// ---- The input file ----

const std::string& report_path() {
    static const std::string path = [] {
        char name[] = "/tmp/linetally-merge-fuzz-XXXXXX";
        int descriptor = mkstemp(name);
        FUZZ_CHECK(descriptor >= 0);
        close(descriptor);
        return std::string(name);
    }();
    return path;
}

void write_report(const std::string& report) {
    std::FILE* file = std::fopen(report_path().c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(report.data(), 1, report.size(), file) == report.size());
    FUZZ_CHECK(std::fclose(file) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader input{data, size};
    std::uint8_t flags = input.byte();
    bool fold = flags & 1;
    std::string report = input.rest();
    // A report that begins with "c" or "{" is read as TSV or JSON Lines, whose rows the
    // row_formats target checks; the model here knows text rows only.
    if (!report.empty() && (report[0] == 'c' || report[0] == '{')) return 0;
    if (!(flags & 2) && !report.empty() && report.back() != '\n') report += '\n';
    write_report(report);

    RunResult result;
    std::vector<std::string> arguments = {"--sort", "alpha", report_path()};
    if (fold) arguments.insert(arguments.begin(), "--ignore-case");
    run_merge(result, arguments);
    std::remove(report_path().c_str());

    Model model = model_merge(report, fold, report_path());
    if (!model.error.empty()) {
        FUZZ_CHECK(result.status == 1);
        FUZZ_CHECK(result.out.empty());
        FUZZ_CHECK(result.err == std::vector<std::string>{model.error});
        return 0;
    }
    FUZZ_CHECK(result.status == 0);
    FUZZ_CHECK(result.out == model_out(model));
    char summary[96];
    std::snprintf(summary, sizeof summary, "linetally: %zu distinct line(s) in %" PRIu64 " total line(s)",
                  model.rows.size(), model.total);
    FUZZ_CHECK(result.err == std::vector<std::string>{summary});
    return 0;
}
