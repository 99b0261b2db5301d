// The console front end on arbitrary argument lists over a fixed file: every outcome is one of
// the documented ones, and every report is the true count of the fixed file, given once or
// several times, in one of the two orders (with the options that count a part of each line: a
// count of at most its lines).
//
// Input: the arguments, separated by NUL bytes. "@" stands for the fixed file, "@missing" for a
// path that does not exist and "@dir" for a directory. Standard input is empty.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "count/front/console.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string fixture_dir;

std::string fixture_path() { return fixture_dir + "/sample.txt"; }

std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    std::string current;
    auto finish = [&] {
        if (current == "@") current = fixture_path();
        else if (current == "@missing") current = fixture_dir + "/missing.txt";
        else if (current == "@dir") current = fixture_dir;
        arguments.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') finish();
        else current += static_cast<char>(data[i]);
    }
    if (!current.empty()) finish();
    return arguments;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

struct Row {
    unsigned long count;
    std::string text;
};

// "%7lu  %s": at least seven characters of right-aligned count, two spaces, the text.
Row parse_row(const std::string& row) {
    std::size_t gap = row.find("  ", row.find_first_not_of(' '));
    FUZZ_CHECK(gap != std::string::npos && gap >= 7);
    std::string number = row.substr(0, gap);
    FUZZ_CHECK(number.size() == 7 || number[0] != ' ');
    number = number.substr(number.find_first_not_of(' '));
    FUZZ_CHECK(number.find_first_not_of("0123456789") == std::string::npos);
    return {std::strtoul(number.c_str(), nullptr, 10), row.substr(gap + 2)};
}

// Whether the arguments hold an option that counts a part of each line.
bool counts_parts(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        for (const char* option : {"-f", "-d", "--fields", "--delimiter", "--match", "--invert-match", "--extract", "--mask"})
            if (starts_with(argument, option)) return true;
    }
    return false;
}

// A count of parts of the fixed file's six lines, given `copies` times: rows of at most its
// lines, in one order.
void check_parts_report(const std::vector<Row>& rows, unsigned long distinct, unsigned long total) {
    FUZZ_CHECK(distinct <= total && rows.size() <= distinct);
    unsigned long sum = 0;
    for (const Row& row : rows) sum += row.count;
    FUZZ_CHECK(sum <= total);
}

// The report of the fixed file given `copies` times (and of empty standard input), folded or
// not, any filter.
void check_report(const RunResult& result, bool parts) {
    const std::string& summary = result.err.back();
    unsigned long distinct = 0, total = 0;
    FUZZ_CHECK(std::sscanf(summary.c_str(), "linetally: %lu distinct line(s) in %lu total line(s)", &distinct, &total) == 2);
    std::vector<Row> rows;
    for (std::string_view line : result.out) rows.push_back(parse_row(std::string(line)));
    unsigned long copies = total / 6;
    bool whole = total % 6 == 0 && (distinct == 3 || distinct == 2 || (copies == 0 && distinct == 0));
    if (parts && !whole) {
        check_parts_report(rows, distinct, total);
        return;
    }
    FUZZ_CHECK(whole);
    std::map<std::string, unsigned long> counts;
    if (copies > 0 && distinct == 3) counts = {{"apple", 3 * copies}, {"banana", 2 * copies}, {"Apple", copies}};
    else if (copies > 0 && distinct == 2) counts = {{"apple", 4 * copies}, {"banana", 2 * copies}};
    bool count_order = true, alpha_order = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FUZZ_CHECK(parts || (counts.count(rows[i].text) == 1 && counts[rows[i].text] == rows[i].count));
        if (i == 0) continue;
        const Row& a = rows[i - 1];
        const Row& b = rows[i];
        alpha_order = alpha_order && a.text < b.text;
        count_order = count_order && (a.count > b.count || (a.count == b.count && a.text < b.text));
    }
    FUZZ_CHECK(count_order || alpha_order);
    FUZZ_CHECK(parts || rows.size() <= counts.size());
}

// The usage errors of the options that count a part of each line.
bool is_part_usage_error(const std::string& message) {
    for (const char* start : {"linetally: bad regular expression: ", "linetally: fields are numbered from 1",
                              "linetally: invalid ", "linetally: field number ", "linetally: the delimiter must be",
                              "linetally: an input delimiter may be specified", "linetally: --invert-match needs"})
        if (starts_with(message, start)) return true;
    return false;
}

void check_result(RunResult result, bool parts) {
    FUZZ_CHECK(result.status >= 0 && result.status <= 2);
    // --verbose adds its diagnostic line first, whatever follows.
    if (!result.err.empty() && starts_with(result.err[0], "linetally: console options: ")) result.err.erase(result.err.begin());
    if (result.status == 2) {
        FUZZ_CHECK(result.out.empty() && result.err.size() == 1);
        const std::string& message = result.err[0];
        FUZZ_CHECK(starts_with(message, "linetally: unknown option ") || starts_with(message, "linetally: error: ") ||
                   (parts && is_part_usage_error(message)));
        return;
    }
    if (result.status == 1) {
        FUZZ_CHECK(result.out.empty() && result.err.size() == 1);
        // the one FILE's error as the system words it; of several FILEs, the failed one named
        const std::string& message = result.err[0];
        bool known = false;
        for (int error : {ENOENT, EISDIR, ENOTDIR, ENAMETOOLONG}) {
            std::string text = std::strerror(error);
            bool named = starts_with(message, "linetally: ") && message.size() > text.size() + 2 &&
                         message.compare(message.size() - text.size() - 2, std::string::npos, ": " + text) == 0;
            known = known || message == "linetally: " + text || named;
        }
        known = known || (parts && starts_with(message, "linetally: regular expression: "));
        FUZZ_CHECK(known);
        return;
    }
    if (result.out.size() == 1 && result.out[0] == "linetally selftest: PASS") {
        FUZZ_CHECK(result.err.empty());
        return;
    }
    if (result.err.empty() || !starts_with(result.err.back(), "linetally: ") ||
        result.err.back().find(" distinct line(s) in ") == std::string::npos) {
        // Help or version.
        FUZZ_CHECK(!result.out.empty() && result.err.empty());
        return;
    }
    check_report(result, parts);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/linetally-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(name) != nullptr);
    fixture_dir = name;
    std::FILE* file = std::fopen(fixture_path().c_str(), "w");
    FUZZ_CHECK(file != nullptr);
    std::fputs("apple\nbanana\napple\nApple\nbanana\napple\n", file);
    FUZZ_CHECK(std::fclose(file) == 0);
    int empty = open("/dev/null", O_RDONLY);
    FUZZ_CHECK(empty >= 0 && dup2(empty, 0) == 0);
    std::atexit([] {
        std::remove(fixture_path().c_str());
        rmdir(fixture_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunResult result;
    result.out = {"left over"};
    std::vector<std::string> arguments = split_arguments(data, size);
    run_app(result, arguments);
    check_result(result, counts_parts(arguments));
    return 0;
}
