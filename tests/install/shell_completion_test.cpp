// The zsh and fish completions, through the real shells: zsh's completion system driven in a
// pseudo-terminal as if Tab were pressed, and fish's `complete -C`. Both must offer what the
// bash completion offers: options, theme ids asked from the program, render modes, sort
// orders, the --logic commands and file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/install/tools.h"

namespace {


const std::string kBinary = LINETALLY_BIN;
const std::string kSource = LINETALLY_SOURCE_DIR;
const std::string kCompletions = kSource + "/completions";

using Candidates = std::vector<std::string>;

// Sorted, without repeats and without empty lines.
Candidates sorted(Candidates v) {
    v.erase(std::remove(v.begin(), v.end(), std::string()), v.end());
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// The word under the cursor: everything after the last blank.
std::string current_word(const std::string& line) {
    std::size_t blank = line.rfind(' ');
    return blank == std::string::npos ? line : line.substr(blank + 1);
}

// ---- the two shells ---------------------------------------------------------------------------

enum class Shell { zsh, fish };

std::string name_of(Shell shell) { return shell == Shell::zsh ? "zsh" : "fish"; }

// What zsh offers after Tab at the end of `line`, with `completion_dir` on its function path.
Candidates zsh_candidates(const std::string& line, const std::string& completion_dir = kCompletions) {
    ProcessOptions options;
    options.working_directory = "/";  // file-name candidates stay out of the way
    ProcessResult r = run_tool("timeout", {"60", which("zsh"), "-f",
                                           kSource + "/tests/install/zsh_complete.zsh",
                                           completion_dir, line},
                               options);
    EXPECT_EQ(r.status, 0) << "zsh on [" << line << "]: " << r.err;
    return sorted(lines_of(r.out));
}

// What fish offers at the end of `line` after loading the completion file; fish also offers
// fuzzy matches, so only the candidates that begin with the word under the cursor count.
Candidates fish_candidates(const std::string& line, bool with_descriptions = false) {
    ProcessOptions options;
    options.working_directory = "/";
    ProcessResult r = run_tool("fish", {"--no-config", "-c", "source $argv[1]; and complete -C $argv[2]",
                                        kCompletions + "/linetally.fish", line},
                               options);
    EXPECT_EQ(r.status, 0) << "fish on [" << line << "]: " << r.err;
    EXPECT_EQ(r.err, "") << "fish on [" << line << "]";
    Candidates found;
    const std::string word = current_word(line);
    for (const std::string& candidate : lines_of(r.out)) {
        std::string match = candidate.substr(0, candidate.find('\t'));
        if (match.rfind(word, 0) == 0) found.push_back(with_descriptions ? candidate : match);
    }
    return sorted(found);
}

Candidates candidates(Shell shell, const std::string& line) {
    return shell == Shell::zsh ? zsh_candidates(line) : fish_candidates(line);
}

// The theme ids and their descriptions, from the program's own listing.
struct ThemeRow {
    std::string id, description;
};
std::vector<ThemeRow> theme_rows() {
    ProcessResult r = run_process(kBinary, {"--theme"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<ThemeRow> rows;
    for (const std::string& line : lines_of(r.out)) {
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
        std::size_t end = line.find(' ', 2);
        std::size_t text = line.find_first_not_of(' ', end);
        rows.push_back({line.substr(2, end - 2), line.substr(text)});
    }
    return rows;
}

Candidates prefixed(const std::string& prefix, const std::vector<ThemeRow>& rows,
                    const std::string& start = "") {
    Candidates out;
    for (const ThemeRow& row : rows) {
        if (row.id.rfind(start, 0) == 0) out.push_back(prefix + row.id);
    }
    return sorted(out);
}

class ShellCompletion : public testing::TestWithParam<Shell> {};

// ---- what both shells offer -------------------------------------------------------------------

TEST_P(ShellCompletion, ThemeIdsComeFromTheProgram) {
    const std::vector<ThemeRow> rows = theme_rows();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(candidates(GetParam(), kBinary + " --theme "), prefixed("", rows));
    EXPECT_EQ(candidates(GetParam(), kBinary + " --theme="), prefixed("--theme=", rows));
    EXPECT_EQ(candidates(GetParam(), kBinary + " --verbose --theme sol"), prefixed("", rows, "sol"));
    EXPECT_EQ(candidates(GetParam(), kBinary + " --theme=sol"), prefixed("--theme=", rows, "sol"));
    // A program that cannot be run offers no themes, and says nothing about it.
    EXPECT_EQ(candidates(GetParam(), "/nonexistent/linetally --theme "), Candidates{});
}

TEST_P(ShellCompletion, CompletesOptionsAndWordValues) {
    struct Case {
        std::string words;
        Candidates expected;
    };
    const std::vector<Case> cases = {
        {"--ig", {"--ignore-case"}},
        {"--min", {"--min-count"}},
        {"--s", {"--screenshot", "--selftest", "--sort"}},
        {"--ver", {"--verbose", "--version"}},
        {"--log", {"--logic"}},
        // --logic is a command only before any other argument.
        {"file.log --log", {}},
        {"--logic ", {"merge", "mock", "run", "selftest"}},
        {"--theme nord --logic s", {"selftest"}},
        {"--logic selftest -", {}},
        {"--logic mock ", {}},
        // After --logic run: console options, no window options.
        {"--logic run --",
         {"--cumulative", "--delimiter", "--extract", "--fields", "--format", "--help", "--ignore-case", "--interval",
          "--invert-match", "--mask", "--match", "--min-count", "--percent", "--quiet", "--selftest", "--sort",
          "--verbose", "--version"}},
        {"--logic run --th", {}},
        // After --logic merge the same, but no self-test.
        {"--logic merge --s", {"--sort"}},
        {"--logic merge --th", {}},
        {"--logic run --sort a", {"alpha"}},
        {"--sort ", {"alpha", "count"}},
        {"-n 5 --sort a", {"alpha"}},
        {"--render-mode ", {"dirty", "immediate", "prerender", "retained"}},
        {"--render-mode=im", {"--render-mode=immediate"}},
        {"-n ", {}},
        {"--min-count ", {}},
        {"--geometry ", {}},
        {"--ma", {"--mask", "--match"}},
        {"--in", {"--invert-match"}},
        {"--logic run --ex", {"--extract"}},
        {"--logic merge --ma", {}},
        {"--fields ", {}},
        {"--match ", {}},
        {"--format ", {"csv", "jsonl", "text", "tsv"}},
        {"--format=t", {"--format=text", "--format=tsv"}},
        {"--logic merge --format j", {"jsonl"}},
        {"--logic run --per", {"--percent"}},
        {"--cu", {"--cumulative"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(candidates(GetParam(), kBinary + " " + c.words), sorted(c.expected))
            << name_of(GetParam()) << " on [" << c.words << "]";
    }
}

TEST_P(ShellCompletion, FileNamesAfterFileOptionsAndAsTheFile) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir.path / "shot-a.png") << "x";
    std::ofstream(dir.path / "data.log") << "x";
    const std::string base = dir.path.string() + "/";
    EXPECT_EQ(candidates(GetParam(), kBinary + " --screenshot " + base + "sh"), Candidates{base + "shot-a.png"});
    EXPECT_EQ(candidates(GetParam(), kBinary + " --screenshot=" + base + "sh"),
              Candidates{"--screenshot=" + base + "shot-a.png"});
    EXPECT_EQ(candidates(GetParam(), kBinary + " -n 3 " + base + "d"), Candidates{base + "data.log"});
    EXPECT_EQ(candidates(GetParam(), kBinary + " --logic run " + base + "d"), Candidates{base + "data.log"});
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletion, testing::Values(Shell::zsh, Shell::fish),
                         [](const testing::TestParamInfo<Shell>& param_info) { return name_of(param_info.param); });

// ---- what each shell adds ---------------------------------------------------------------------

TEST(FishCompletion, ShowsEachThemeWithItsDescription) {
    Candidates expected;
    for (const ThemeRow& row : theme_rows()) expected.push_back(row.id + "\t" + row.description);
    EXPECT_EQ(fish_candidates(kBinary + " --theme ", true), sorted(expected));
}

// The installed places are where the shells look: Debian's zsh has vendor-completions on its
// function path, and fish loads vendor_completions.d of every XDG data directory for a command
// it finds on PATH.
TEST(InstalledCompletion, ZshLooksInVendorCompletions) {
    ProcessResult r = run_tool("zsh", {"-f", "-c", "print -rl -- $fpath"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> path = lines_of(r.out);
    EXPECT_NE(std::find(path.begin(), path.end(), "/usr/share/zsh/vendor-completions"), path.end()) << r.out;

    TempDir tree;
    ASSERT_FALSE(tree.path.empty());
    fs::path vendor = tree.path / "share/zsh/vendor-completions";
    fs::create_directories(vendor);
    fs::copy_file(kCompletions + "/_linetally", vendor / "_linetally");
    EXPECT_EQ(zsh_candidates(kBinary + " --logic ", vendor.string()), (Candidates{"merge", "mock", "run", "selftest"}));
}

TEST(InstalledCompletion, FishFindsItUnderAnXdgDataDirectory) {
    TempDir tree;
    ASSERT_FALSE(tree.path.empty());
    fs::path vendor = tree.path / "share/fish/vendor_completions.d";
    fs::create_directories(vendor);
    fs::create_directories(tree.path / "bin");
    fs::create_directories(tree.path / "home");
    fs::copy_file(kCompletions + "/linetally.fish", vendor / "linetally.fish");
    fs::create_symlink(kBinary, tree.path / "bin/linetally");

    ProcessOptions options;
    options.working_directory = "/";
    options.env["HOME"] = (tree.path / "home").string();
    options.env["XDG_CONFIG_HOME"] = (tree.path / "home/config").string();
    options.env["XDG_DATA_HOME"] = (tree.path / "home/data").string();
    options.env["XDG_DATA_DIRS"] = (tree.path / "share").string() + ":/usr/share";
    options.env["PATH"] = (tree.path / "bin").string() + ":/usr/bin:/bin";
    ProcessResult r = run_tool("fish", {"-c", "complete -C 'linetally --logic '; complete -C 'linetally --theme nor'"},
                               options);
    ASSERT_EQ(r.status, 0) << r.err;
    Candidates found;
    for (const std::string& line : lines_of(r.out)) found.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(sorted(found), (Candidates{"merge", "mock", "nord", "run", "selftest"})) << r.out;
}

}  // namespace
