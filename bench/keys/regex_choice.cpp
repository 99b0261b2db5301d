// PCRE2 with its JIT against RE2 on the patterns of the log jobs, one line at a time on one
// thread, as the key options match them: the figures behind the choice of PCRE2.
//   regex_choice FILE [match|extract PATTERN]...
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the same patterns through PCRE2 and RE2 over the lines of one file and prints a Markdown
// table row for each job. The file is held in one string and the lines are views into it, so that
// string must stay unchanged while the jobs run. Both matchers compile the pattern before starting
// their clock, so the figures cover matching alone. The two tallies are then compared, and a
// difference gives a warning on stderr while the row is still printed.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Tally {
    std::size_t matches = 0;
    std::size_t bytes = 0;  // of the parts taken, so both libraries are seen to agree
};

// A pattern that does not compile returns an empty tally and leaves `took` as the caller set it.
Tally with_pcre2(const std::vector<std::string_view>& lines, const std::string& pattern, bool extract, double& took) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset,
                                     nullptr);
    Tally tally;
    if (!code) return tally;
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    // Room for two pairs of offsets is enough: the whole match and the first group.
    pcre2_match_data* data = pcre2_match_data_create(2, nullptr);
    Clock::time_point start = Clock::now();
    for (std::string_view line : lines) {
        int rc = pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                                 extract ? PCRE2_NOTEMPTY : 0, data, nullptr);
        // A result of 0 means the pattern has more groups than the two pairs can hold. That is
        // still a match, so only negative results are skipped.
        if (rc < 0) continue;
        ++tally.matches;
        const PCRE2_SIZE* pairs = pcre2_get_ovector_pointer(data);
        // Pair k lies at 2k and 2k + 1. With a group the length is pairs[3] - pairs[2], without
        // one it is pairs[1] - pairs[0]. A group that took no part has PCRE2_UNSET at both ends
        // and adds 0.
        std::size_t pair = groups > 0 ? 1 : 0;
        if (extract) tally.bytes += pairs[2 * pair + 1] - pairs[2 * pair];
    }
    took = seconds_since(start);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    return tally;
}

Tally with_re2(const std::vector<std::string_view>& lines, const std::string& pattern, bool extract, double& took) {
    RE2 re(pattern);
    // Asks RE2 for no more submatches than are read, as tracking further ones costs time. The last
    // one requested is the part taken: group 1 if there is one, else the whole match.
    int parts = re.NumberOfCapturingGroups() > 0 ? 2 : 1;
    re2::StringPiece found[2];
    Tally tally;
    Clock::time_point start = Clock::now();
    for (std::string_view line : lines) {
        re2::StringPiece text(line.data(), line.size());
        if (!extract) {
            tally.matches += RE2::PartialMatch(text, re);
            continue;
        }
        if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, found, parts)) continue;
        ++tally.matches;
        tally.bytes += found[parts - 1].size();
    }
    took = seconds_since(start);
    return tally;
}

}  // namespace

int main(int argc, char** argv) {
    // The program name, the file and at least one job of two words make an even count of 4 or
    // more.
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: regex_choice FILE [match|extract PATTERN]...\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string_view> lines;
    // "a\n\nb\n" gives "a", an empty line and "b": a final newline adds no extra line, and a last
    // line without one is still taken.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text.data() + at, end - at);
        at = end + 1;
    }
    std::printf("| job | pattern | PCRE2 JIT | RE2 | RE2 / PCRE2 |\n|---|---|---|---|---|\n");
    for (int i = 2; i + 1 < argc; i += 2) {
        bool extract = std::string(argv[i]) == "extract";
        double pcre2_seconds = 0, re2_seconds = 0;
        Tally a = with_pcre2(lines, argv[i + 1], extract, pcre2_seconds);
        Tally b = with_re2(lines, argv[i + 1], extract, re2_seconds);
        if (a.matches != b.matches || a.bytes != b.bytes) std::fprintf(stderr, "warning: the libraries disagree on %s\n", argv[i + 1]);
        std::printf("| %s | `%s` | %.3f s | %.3f s | %.1fx |\n", argv[i], argv[i + 1], pcre2_seconds, re2_seconds,
                    re2_seconds / (pcre2_seconds > 0 ? pcre2_seconds : 1e-9));
    }
    return 0;
}
