// What a user gets besides the binary: the man page, the desktop entry, the bash completion,
// the installed tree and the Debian package. Everything runs the real tools (groff, man,
// desktop-file-validate, bash, cmake, cpack, dpkg) on the real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/install/tools.h"

namespace {

const std::string kBinary = LINETALLY_BIN;
const std::string kSource = LINETALLY_SOURCE_DIR;
const std::string kBuild = LINETALLY_BUILD_DIR;
const std::string kManPage = kBuild + "/docs/linetally.1";  // with the version filled in

// ---- helpers --------------------------------------------------------------------------------

// The options a help text names: words beginning with one or two dashes and a letter, where
// the dash starts the text or follows a blank or one of "[/(|" (so "one-shot" is not one).
std::set<std::string> options_named_in(const std::string& help) {
    auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    std::set<std::string> found;
    for (std::size_t i = 0; i < help.size(); ++i) {
        bool starts = help[i] == '-' && (i == 0 || std::strchr(" \t\n[/(|", help[i - 1]));
        std::size_t name = i + (i + 1 < help.size() && help[i + 1] == '-' ? 2 : 1);
        if (!starts || name >= help.size() || !letter(help[name])) continue;
        std::size_t end = name;
        while (end < help.size() && (letter(help[end]) || help[end] == '-')) ++end;
        found.insert(help.substr(i, end - i));
        i = end;
    }
    return found;
}

// The man page as a reader sees it: plain ASCII text, no bold or underline overstrikes.
std::string rendered_man_page() {
    ProcessOptions options;
    options.env["LC_ALL"] = "C";
    ProcessResult r = run_tool("groff", {"-man", "-Tascii", "-P-c", "-P-b", "-P-u", "-P-o", kManPage}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// True when word occurs in text as a whole word: not preceded or followed by a letter,
// digit, dash or underscore (so "--theme" is not found inside "--theme-x" or "x--theme").
bool has_word(const std::string& text, const std::string& word) {
    auto inside = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        bool left = at == 0 || !inside(text[at - 1]);
        bool right = at + word.size() == text.size() || !inside(text[at + word.size()]);
        if (left && right) return true;
    }
    return false;
}

// One roff line as plain text: the macro name, font escapes and quotes dropped, "\-" as "-".
std::string roff_plain(const std::string& line) {
    std::size_t i = line.rfind('.', 0) == 0 ? std::min(line.find(' '), line.size()) : 0;
    std::string plain;
    for (; i < line.size(); ++i) {
        if (line.compare(i, 3, "\\f(") == 0) { i += 4; continue; }
        if (line.compare(i, 2, "\\f") == 0 && i + 2 < line.size()) { i += 2; continue; }
        if (line.compare(i, 2, "\\-") == 0) { plain += '-'; ++i; continue; }
        if (line[i] != '"') plain += line[i];
    }
    return plain;
}

// The entry tags of the man page: the line after each ".TP" ("--theme NAME, --theme=NAME",
// "-n N"), as plain text, one a line.
std::string entry_tags(const std::string& source) {
    std::string tags;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".TP", 0) == 0 && std::getline(lines, line)) tags += roff_plain(line) + "\n";
    }
    return tags;
}

// The theme ids, from the program's own listing (rows indented by two spaces).
std::vector<std::string> theme_ids() {
    ProcessResult r = run_process(kBinary, {"--theme"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
            ids.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return ids;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// ---- man page -------------------------------------------------------------------------------

TEST(ManPage, RendersWithoutWarnings) {
    ProcessResult groff = run_tool("groff", {"-man", "-ww", "-z", kManPage});
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");

    ProcessOptions options;
    options.env["MANWIDTH"] = "80";
    options.env["MANPAGER"] = "cat";
    options.env["LC_ALL"] = "C";
    ProcessResult man = run_tool("man", {"--warnings", "-l", kManPage}, options);
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find("SYNOPSIS"), std::string::npos);
}

TEST(ManPage, HasAnEntryForEveryOptionOfBothHelpTexts) {
    const std::string headings = entry_tags(read_file(kManPage));
    ASSERT_NE(headings, "");
    const std::vector<std::vector<std::string>> help_commands = {{"--help"}, {"--logic", "run", "--help"}};
    for (const auto& args : help_commands) {
        ProcessResult help = run_process(kBinary, args);
        ASSERT_EQ(help.status, 0) << args.back() << ": " << help.err;
        std::set<std::string> options = options_named_in(help.out);
        // Guards the extraction itself: both help texts name --help.
        EXPECT_TRUE(options.count("--help")) << help.out;
        for (const std::string& option : options) {
            EXPECT_TRUE(has_word(headings, option))
                << option << " (from " << args.front() << " help) has no entry of its own:\n" << headings;
        }
    }
}

TEST(ManPage, QuotesTheVersionLinesAndThemeIdsTheProgramPrints) {
    const std::string page = rendered_man_page();
    std::string common = trim(run_process(kBinary, {"--version"}).out);
    std::string console = trim(run_process(kBinary, {"--logic", "run", "--version"}).out);
    ASSERT_FALSE(common.empty());
    ASSERT_FALSE(console.empty());
    EXPECT_NE(page.find('"' + common + '"'), std::string::npos) << common;
    EXPECT_NE(page.find('"' + console + '"'), std::string::npos) << console;

    std::vector<std::string> ids = theme_ids();
    ASSERT_FALSE(ids.empty());
    for (const std::string& id : ids) EXPECT_TRUE(has_word(page, id)) << "theme " << id;
}

TEST(ManPage, EntryTagsAreTheLinesAfterTP) {
    std::string tags = entry_tags(".SH X\n.TP\n.BI \\-\\-theme \" NAME\\fR, \\fP\" \\-\\-theme= NAME\n"
                                  "body \\-\\-body\n.PP\n\\-\\-para\n.TP\n.BR \\-\\-help \", \" \\-h\n");
    for (const char* option : {"--theme", "--help", "-h"}) EXPECT_TRUE(has_word(tags, option)) << option << " in " << tags;
    for (const char* option : {"--body", "--para", "\\fR", "\""}) EXPECT_FALSE(has_word(tags, option)) << option << " in " << tags;
}

TEST(ManPage, OptionExtractionSkipsHyphenatedWords) {
    std::set<std::string> found = options_named_in(
        "usage: x [-n N] [--sort count|alpha]\n  --logging/--interval   not one-shot; blue-grey\n");
    EXPECT_EQ(found, (std::set<std::string>{"-n", "--sort", "--logging", "--interval"}));
}

// ---- desktop entry --------------------------------------------------------------------------

TEST(DesktopEntry, PassesDesktopFileValidate) {
    ProcessResult r = run_tool("desktop-file-validate", {kSource + "/docs/linetally.desktop"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

// ---- bash completion ------------------------------------------------------------------------

// Sources the completion in a clean bash, fills COMP_WORDS with the program and words (the
// last one is the word under the cursor) and prints one candidate a line.
std::vector<std::string> complete(const std::string& program, const std::vector<std::string>& words) {
    std::string script = "source '" + kSource + "/completions/linetally.bash' || exit 9\n"
                         "COMP_WORDS=(\"$@\"); COMP_CWORD=$(( $# - 1 ))\n"
                         "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
                         "_linetally \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                         "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::vector<std::string> args = {"--norc", "--noprofile", "-c", script, "bash", program};
    args.insert(args.end(), words.begin(), words.end());
    ProcessOptions options;
    options.working_directory = "/";  // file-name candidates stay out of the way
    ProcessResult r = run_tool("bash", args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> candidates;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) candidates.push_back(line);
    }
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> prefixed(const std::string& prefix, const std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(prefix + s);
    return sorted(out);
}

TEST(BashCompletion, ThemeIdsComeFromTheProgram) {
    std::vector<std::string> ids = theme_ids();
    ASSERT_FALSE(ids.empty());
    // "--theme=x" reaches the function split at "=" (bash's default word breaks) or whole.
    EXPECT_EQ(complete(kBinary, {"--theme", ""}), sorted(ids));
    EXPECT_EQ(complete(kBinary, {"--theme", "="}), sorted(ids));
    EXPECT_EQ(complete(kBinary, {"--theme", "=", ""}), sorted(ids));
    EXPECT_EQ(complete(kBinary, {"--theme="}), prefixed("--theme=", ids));

    std::vector<std::string> solarized;
    for (const auto& id : ids) if (id.rfind("solarized", 0) == 0) solarized.push_back(id);
    ASSERT_FALSE(solarized.empty());
    EXPECT_EQ(complete(kBinary, {"--verbose", "--theme", "sol"}), sorted(solarized));
    EXPECT_EQ(complete(kBinary, {"--theme", "=", "sol"}), sorted(solarized));
}

TEST(BashCompletion, MissingProgramGivesNoThemesAndNoNoise) {
    EXPECT_TRUE(complete("/nonexistent/linetally", {"--theme", ""}).empty());
}

TEST(BashCompletion, CompletesOptionsAndWordValues) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"--ig"}, {"--ignore-case"}},
        {{"--min"}, {"--min-count"}},
        {{"--s"}, {"--screenshot", "--selftest", "--sort"}},
        {{"--ver"}, {"--verbose", "--version"}},
        {{"--log"}, {"--logic"}},
        // --logic is a command only before any other argument.
        {{"file.log", "--log"}, {}},
        {{"--logic", ""}, {"merge", "mock", "run", "selftest"}},
        {{"--theme", "nord", "--logic", "s"}, {"selftest"}},
        {{"--logic", "selftest", "-"}, {}},
        // After --logic run: console options, no window options.
        {{"--logic", "run", "--"},
         {"--cumulative", "--delimiter", "--extract", "--fields", "--format", "--help", "--ignore-case", "--interval",
          "--invert-match", "--mask", "--match", "--min-count", "--percent", "--quiet", "--selftest", "--sort",
          "--verbose", "--version"}},
        {{"--logic", "run", "--th"}, {}},
        // After --logic merge the same, but no self-test.
        {{"--logic", "merge", "--s"}, {"--sort"}},
        {{"--logic", "merge", "--th"}, {}},
        {{"--sort", ""}, {"alpha", "count"}},
        {{"-n", "5", "--sort", "a"}, {"alpha"}},
        {{"--render-mode", ""}, {"dirty", "immediate", "prerender", "retained"}},
        {{"--render-mode=im"}, {"--render-mode=immediate"}},
        {{"-n", ""}, {}},
        {{"--min-count", ""}, {}},
        {{"--geometry", ""}, {}},
        {{"--ma"}, {"--mask", "--match"}},
        {{"--in"}, {"--invert-match"}},
        {{"--logic", "run", "--ex"}, {"--extract"}},
        {{"--logic", "merge", "--ma"}, {}},
        {{"-f", ""}, {}},
        {{"--match", ""}, {}},
        {{"--format", ""}, {"csv", "jsonl", "text", "tsv"}},
        {{"--format", "=", "j"}, {"jsonl"}},
        {{"--format=t"}, {"--format=text", "--format=tsv"}},
        {{"--logic", "merge", "--per"}, {"--percent"}},
        {{"--cu"}, {"--cumulative"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& w : c.words) line += " '" + w + "'";
        EXPECT_EQ(complete(kBinary, c.words), sorted(c.expected)) << "words:" << line;
    }
}

TEST(BashCompletion, FileNamesAfterFileOptions) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir.path / "shot-a.png") << "x";
    std::ofstream(dir.path / "data.log") << "x";
    std::string base = dir.path.string() + "/";
    EXPECT_EQ(complete(kBinary, {"--screenshot", base + "sh"}), (std::vector<std::string>{base + "shot-a.png"}));
    EXPECT_EQ(complete(kBinary, {"--screenshot=" + base + "sh"}),
              (std::vector<std::string>{"--screenshot=" + base + "shot-a.png"}));
    EXPECT_EQ(complete(kBinary, {"-n", "3", base + "d"}), (std::vector<std::string>{base + "data.log"}));
    // several FILEs: each one completes, also after --logic run
    EXPECT_EQ(complete(kBinary, {base + "data.log", base + "d"}), (std::vector<std::string>{base + "data.log"}));
    EXPECT_EQ(complete(kBinary, {"--logic", "run", base + "shot-a.png", base + "d"}),
              (std::vector<std::string>{base + "data.log"}));
}

TEST(BashCompletion, RegistersForTheCommandName) {
    ProcessResult r = run_tool("bash", {"--norc", "--noprofile", "-c",
                                        "source '" + kSource + "/completions/linetally.bash' && complete -p linetally"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-F _linetally linetally"), std::string::npos) << r.out;
}

// ---- installed tree -------------------------------------------------------------------------

const std::vector<std::string> kEveryInstalledFile = {
    "bin/linetally",
    "bin/linetally-dask",
    "share/man/man1/linetally.1.gz",
    "share/doc/linetally/copyright",
    "share/doc/linetally/changelog.gz",
    "share/applications/linetally.desktop",
    "share/bash-completion/completions/linetally",
    "share/zsh/vendor-completions/_linetally",
    "share/fish/vendor_completions.d/linetally.fish",
    "share/metainfo/io.github.linetally.linetally.metainfo.xml",
    "share/icons/hicolor/16x16/apps/linetally.png",
    "share/icons/hicolor/22x22/apps/linetally.png",
    "share/icons/hicolor/24x24/apps/linetally.png",
    "share/icons/hicolor/32x32/apps/linetally.png",
    "share/icons/hicolor/48x48/apps/linetally.png",
    "share/icons/hicolor/64x64/apps/linetally.png",
    "share/icons/hicolor/128x128/apps/linetally.png",
    "share/icons/hicolor/256x256/apps/linetally.png",
};

// Without linetally-dask in the build, the install has none.
std::vector<std::string> installed_files() {
    std::vector<std::string> files = kEveryInstalledFile;
    if (!LINETALLY_WITH_DASK) files.erase(std::find(files.begin(), files.end(), "bin/linetally-dask"));
    return files;
}

const std::vector<std::string> kInstalledFiles = installed_files();

ProcessResult install_into(const fs::path& prefix, const std::string& destdir = "") {
    ProcessOptions options;
    if (!destdir.empty()) options.env["DESTDIR"] = destdir;
    ProcessResult r = run_process(CMAKE_COMMAND, {"--install", kBuild, "--prefix", prefix.string()}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
}

// What the uninstall target (and `make uninstall`) runs.
ProcessResult uninstall() {
    ProcessResult r = run_process(CMAKE_COMMAND, {"-DLINETALLY_MANIFEST=" + kBuild + "/installed-files.txt", "-P",
                                                  kSource + "/cmake/Packaging.cmake"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
}

fs::path build_package(const fs::path& into);

TEST(Install, PutsEveryFileUnderThePrefixAndUninstallRemovesThem) {
    TempDir prefix;
    ASSERT_FALSE(prefix.path.empty());
    install_into(prefix.path);

    std::string record = read_file(fs::path(kBuild) / "installed-files.txt");
    for (const std::string& file : kInstalledFiles) {
        fs::path path = prefix.path / file;
        EXPECT_TRUE(fs::is_regular_file(path)) << file;
        EXPECT_NE(record.find(path.string() + "\n"), std::string::npos) << file << " is not recorded:\n" << record;
    }
    ProcessResult man_page = run_tool("gzip", {"-dc", (prefix.path / "share/man/man1/linetally.1.gz").string()});
    EXPECT_EQ(man_page.out, read_file(kManPage));
    EXPECT_EQ(fs::status(prefix.path / "bin/linetally").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    ProcessResult version = run_process((prefix.path / "bin/linetally").string(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "linetally 1.0.0\n");
    // linetally-dask is described in linetally's manual page.
    const fs::path dask_page = prefix.path / "share/man/man1/linetally-dask.1.gz";
    if (LINETALLY_WITH_DASK) {
        EXPECT_EQ(fs::read_symlink(dask_page), "linetally.1.gz");
        EXPECT_NE(record.find(dask_page.string() + "\n"), std::string::npos) << record;
    }

    uninstall();
    for (const std::string& file : kInstalledFiles) EXPECT_FALSE(fs::exists(prefix.path / file)) << file;
    EXPECT_FALSE(fs::is_symlink(dask_page));
}

// With DESTDIR the files land under it, and uninstalling removes them there, not at the bare
// prefix (CMake's own manifest leaves DESTDIR out).
TEST(Install, DestdirIsRecordedAndUninstalledWhereTheFilesAre) {
    TempDir root;
    ASSERT_FALSE(root.path.empty());
    fs::path destdir = root.path / "stage";
    fs::path prefix = root.path / "usr";
    fs::create_directories(prefix / "bin");
    std::ofstream(prefix / "bin/linetally") << "not ours";
    install_into(prefix, destdir.string());
    std::string staged = destdir.string() + prefix.string();
    for (const std::string& file : kInstalledFiles) EXPECT_TRUE(fs::is_regular_file(staged + "/" + file)) << file;

    uninstall();
    for (const std::string& file : kInstalledFiles) EXPECT_FALSE(fs::exists(staged + "/" + file)) << file;
    EXPECT_EQ(read_file(prefix / "bin/linetally"), "not ours");
}

// Packaging stages an install of its own; the record of the real install must survive it.
TEST(Install, PackagingKeepsTheRecordOfTheLastInstall) {
    TempDir prefix, packages;
    ASSERT_FALSE(prefix.path.empty());
    ASSERT_FALSE(packages.path.empty());
    install_into(prefix.path);
    const std::string before = read_file(fs::path(kBuild) / "installed-files.txt");
    ASSERT_FALSE(build_package(packages.path).empty());
    EXPECT_EQ(read_file(fs::path(kBuild) / "installed-files.txt"), before);

    uninstall();
    for (const std::string& file : kInstalledFiles) EXPECT_FALSE(fs::exists(prefix.path / file)) << file;
}

TEST(Install, UninstallWithoutRecordFails) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ProcessResult r = run_process(CMAKE_COMMAND, {"-DLINETALLY_MANIFEST=" + (dir.path / "none.txt").string(), "-P",
                                                  kSource + "/cmake/Packaging.cmake"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no list of installed files"), std::string::npos) << r.err;
}

// ---- Debian package -------------------------------------------------------------------------

fs::path build_package(const fs::path& into) {
    ProcessResult r = run_process(CPACK_COMMAND, {"-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B",
                                                  into.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& entry : fs::directory_iterator(into)) {
        if (entry.path().extension() == ".deb") return entry.path();
    }
    return {};
}

// The package's state in dpkg's database: "installed", "unpacked", "half-configured",
// "config-files", ... or "not-installed" (also when dpkg has never heard of it).
std::string package_state() {
    ProcessResult r = run_tool("dpkg-query", {"-W", "-f=${db:Status-Status}", "linetally"});
    return r.status == 0 && !r.out.empty() ? r.out : "not-installed";
}

// Anything but "not-installed" leaves a trace on the machine, a failed half install included.
bool package_present() { return package_state() != "not-installed"; }

// dpkg refuses to start while another package operation holds its lock: wait for it.
ProcessResult dpkg(const std::vector<std::string>& args) {
    ProcessResult r;
    for (int attempt = 0; attempt < 60; ++attempt) {
        r = run_tool("dpkg", args);
        if (r.status == 0 || r.err.find("lock") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return r;
}

// Removes the package when the test ends, however it ends (also after a failed install).
struct PackageRemoval {
    ~PackageRemoval() {
        if (!package_present()) return;
        ProcessResult r = dpkg({"-r", "linetally"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (package_present()) dpkg({"--purge", "linetally"});
        EXPECT_EQ(package_state(), "not-installed");
    }
};

TEST(Package, DebHoldsTheInstalledTreeUnderUsr) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    fs::path deb = build_package(dir.path);
    ASSERT_FALSE(deb.empty());
    ProcessResult contents = run_tool("dpkg-deb", {"-c", deb.string()});
    ASSERT_EQ(contents.status, 0) << contents.err;
    for (const std::string& file : kInstalledFiles) {
        EXPECT_NE(contents.out.find("./usr/" + file + "\n"), std::string::npos) << file << "\n" << contents.out;
    }
    ProcessResult fields = run_tool("dpkg-deb", {"-f", deb.string(), "Package", "Version", "Depends"});
    EXPECT_NE(fields.out.find("Package: linetally\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Version: 1.0.0\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("libx11-6"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("libxxhash0"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("libpcre2-8-0"), std::string::npos) << fields.out;
}

// It changes the running system, so it runs only when asked for (-DLINETALLY_TEST_SYSTEM_INSTALL=ON).
TEST(Package, InstallsRunsAndRemovesWithDpkg) {
    if (!LINETALLY_TEST_SYSTEM_INSTALL) GTEST_SKIP() << "installs into this system; -DLINETALLY_TEST_SYSTEM_INSTALL=ON runs it";
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (package_present()) GTEST_SKIP() << "a linetally package is already on this machine; left alone";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    fs::path deb = build_package(dir.path);
    ASSERT_FALSE(deb.empty());

    PackageRemoval removal;
    ProcessResult install = dpkg({"-i", deb.string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    ProcessResult version = run_process("/usr/bin/linetally", {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "linetally 1.0.0\n");
    EXPECT_EQ(package_state(), "installed");
}

}  // namespace
