// What a release carries: one version everywhere, a Debian package that lintian accepts, a
// machine-readable copyright file made from LICENSE and a Debian changelog made from
// CHANGELOG.md. Everything runs the real tools (cpack, lintian, dpkg-deb, dpkg-parsechangelog,
// gzip) on the real build.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/install/tools.h"

namespace {

// The build has to define these macros as string literals, or the file does not compile. The tests
// compare real output with them, so nothing here repeats a version number or a maintainer by hand.
const std::string kBinary = LINETALLY_BIN;
const std::string kSource = LINETALLY_SOURCE_DIR;
const std::string kBuild = LINETALLY_BUILD_DIR;
const std::string kVersion = LINETALLY_VERSION;
const std::string kMaintainer = LINETALLY_MAINTAINER;
const std::string kDefaultMaintainer = LINETALLY_DEFAULT_MAINTAINER;
// Compared as a whole string, final slash included. The table of cases below builds its valid
// header from the same constant.
const std::string kDep5Format = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/";

// ---- DEP-5 copyright files ----------------------------------------------------------------

// A field of a Debian control-style paragraph: the text after "Name:" and the continuation
// lines (each without its leading blank).
struct Field {
    // For a License field this is the short name, such as MIT; the license text itself goes into
    // more.
    std::string first_line;
    // Only one leading blank is taken off each line, so deeper indentation survives, and a line
    // holding just "." stays as it is.
    std::vector<std::string> more;
};

// Fields are looked up by their exact name, case included. A missing field and an empty one both
// give "" from value(), so callers use has() where the difference matters.
struct Paragraph {
    std::map<std::string, Field> fields;
    bool has(const std::string& name) const { return fields.count(name) != 0; }
    std::string value(const std::string& name) const {
        auto it = fields.find(name);
        return it == fields.end() ? "" : it->second.first_line;
    }
    // Tells a License that carries its text from one that only names a license. The has() test
    // comes first because at() throws for a missing name.
    bool has_text(const std::string& name) const { return has(name) && !fields.at(name).more.empty(); }
};

std::string trim_blanks(const std::string& s) {
    std::size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    // A non-blank character is known to exist here, so the second search cannot fail. For " MIT "
    // begin is 1 and the last position is 3, which gives a length of 3.
    return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// Splits the file into paragraphs at empty lines; adds to problems every line that is neither
// a field nor a continuation, and every field given twice.
std::vector<Paragraph> parse_paragraphs(const std::string& text, std::vector<std::string>& problems) {
    std::vector<Paragraph> paragraphs;
    // Points into the map of the newest paragraph. Adding fields does not move map nodes, and a
    // new paragraph, which may move the vector's elements, is only opened while this is null: at
    // the start or after an empty line.
    Field* last = nullptr;
    bool in_paragraph = false;
    int number = 0;
    for (const std::string& line : lines_of(text)) {
        ++number;
        // A line of nothing but blanks separates paragraphs too. Testing this first also
        // guarantees that line[0] below exists.
        if (trim_blanks(line).empty()) { in_paragraph = false; last = nullptr; continue; }
        if (!in_paragraph) { paragraphs.emplace_back(); in_paragraph = true; }
        if (line[0] == ' ' || line[0] == '\t') {
            if (last) last->more.push_back(line.substr(1));
            else problems.push_back("line " + std::to_string(number) + ": continuation without a field");
            continue;
        }
        std::size_t colon = line.find(':');
        // A space before the colon marks prose: in "see note: x" the space is at 3 and the colon
        // at 8. A line without any space gives npos, which is larger than every colon position, so
        // "Files:" passes.
        if (colon == std::string::npos || colon == 0 || line.find(' ') < colon) {
            problems.push_back("line " + std::to_string(number) + ": not a field: " + line);
            // Continuations after a bad line are then reported themselves instead of being added
            // to the field before it.
            last = nullptr;
            continue;
        }
        std::string name = line.substr(0, colon);
        // On a repeated name emplace keeps the first value and returns the existing entry, so the
        // second value is dropped and continuation lines that follow are appended to the first
        // field.
        auto [it, fresh] = paragraphs.back().fields.emplace(name, Field{trim_blanks(line.substr(colon + 1)), {}});
        if (!fresh) problems.push_back("line " + std::to_string(number) + ": " + name + " given twice");
        last = &it->second;
    }
    return paragraphs;
}

// What makes a copyright file fail the machine-readable format: empty when there is nothing.
std::vector<std::string> dep5_problems(const std::string& text) {
    std::vector<std::string> problems;
    std::vector<Paragraph> paragraphs = parse_paragraphs(text, problems);
    // No parse problem is lost by this return: every line that could cause one has already opened
    // a paragraph.
    if (paragraphs.empty()) return {"no paragraphs"};
    if (paragraphs[0].value("Format") != kDep5Format) problems.push_back("header paragraph: Format is not " + kDep5Format);

    // needed holds the names that Files paragraphs use without giving the text, defined those of
    // the stand-alone License paragraphs. They are compared only after the loop, so the order of
    // the paragraphs does not matter.
    std::set<std::string> needed, defined;
    bool any_files = false;
    for (std::size_t i = 1; i < paragraphs.size(); ++i) {
        const Paragraph& p = paragraphs[i];
        std::string where = "paragraph " + std::to_string(i + 1) + ": ";
        std::string license = p.value("License");
        // Set before the License check, so a Files paragraph lacking its License is not also
        // reported as no Files paragraph at all.
        any_files = any_files || p.has("Files");
        if (license.empty()) { problems.push_back(where + "no License"); continue; }
        if (p.has("Files")) {
            if (p.value("Files").empty()) problems.push_back(where + "empty Files");
            if (p.value("Copyright").empty()) problems.push_back(where + "no Copyright");
            // A Files paragraph that includes its license text needs no other paragraph. Its name
            // stays out of needed, so a stand-alone paragraph for the same license would be
            // reported as unused.
            if (!p.has_text("License")) needed.insert(license);
        } else if (!p.has_text("License")) {
            problems.push_back(where + "stand-alone License " + license + " has no text");
        } else if (!defined.insert(license).second) {
            problems.push_back(where + "License " + license + " defined twice");
        }
    }
    if (!any_files) problems.push_back("no Files paragraph");
    for (const std::string& name : needed) {
        if (!defined.count(name)) problems.push_back("License " + name + " is named but its text is nowhere");
    }
    for (const std::string& name : defined) {
        if (!needed.count(name)) problems.push_back("License " + name + " is defined but no Files paragraph names it");
    }
    return problems;
}

// No lines give "", so a test can compare the result with "" and have the problems printed when it
// fails.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

TEST(Dep5, FindsWhatTheFormatRequires) {
    // The header ends with an empty line but the Files part does not. Cases add "\n" to start a
    // new paragraph, or leave it out to put the next field into the same one.
    const std::string header = "Format: " + kDep5Format + "\n\n";
    const std::string files = "Files: *\nCopyright: 2026 someone\nLicense: MIT\n";
    const std::string text = "License: MIT\n Permission is granted.\n .\n More.\n";
    struct Case {
        std::string copyright;
        std::string problem;  // a part of one of the problems expected; empty: none at all
    };
    const std::vector<Case> cases = {
        {header + files + "\n" + text, ""},
        {header + "Files: *\nCopyright: 2026 someone\n" + text, ""},
        {"Upstream-Name: x\n\n" + files + "\n" + text, "Format"},
        {header + "Files: *\nLicense: MIT\n\n" + text, "no Copyright"},
        {header + "Files: *\nCopyright: 2026 someone\n", "no License"},
        {header + files, "its text is nowhere"},
        {header + files + "\nLicense: MIT\n", "has no text"},
        {header + files + "\n" + text + "\nLicense: GPL-2\n Text.\n", "no Files paragraph names it"},
        {header + files + "Copyright: again\n\n" + text, "given twice"},
        {header + files + "just words\n\n" + text, "not a field"},
        {header + text, "no Files paragraph"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems = dep5_problems(c.copyright);
        if (c.problem.empty()) {
            EXPECT_TRUE(problems.empty()) << joined(problems) << "in:\n" << c.copyright;
        } else {
            // The expected words may be in any of the problems, since one defect can cause several
            // messages.
            EXPECT_NE(joined(problems).find(c.problem), std::string::npos)
                << c.problem << " not among:\n" << joined(problems) << "in:\n" << c.copyright;
        }
    }
}

// ---- the Debian package ---------------------------------------------------------------------

fs::path build_package(const fs::path& into) {
    // Takes the packaging settings from the configured build and writes the package into the given
    // directory. A failure here does not stop the calling test, so callers must check the returned
    // path, which is empty when no .deb was made.
    ProcessResult r = run_tool("cpack", {"-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B", into.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& entry : fs::directory_iterator(into)) {
        if (entry.path().extension() == ".deb") return entry.path();
    }
    return {};
}

// Lintian's errors and warnings ("E: ..." and "W: ..." lines).
std::vector<std::string> lintian_complaints(const fs::path& deb) {
    // With "--fail-on none" findings do not change the exit status, so a nonzero status means that
    // lintian itself could not do its work.
    ProcessResult r = run_tool("lintian", {"--fail-on", "none", deb.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> complaints;
    for (const std::string& line : lines_of(r.out)) {
        // rfind with position 0 only tests the start of the line. Lintian's other output, such as
        // informational tags, is dropped.
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) complaints.push_back(line);
    }
    return complaints;
}

TEST(Package, LintianFindsNoErrorAndNoWarning) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    fs::path deb = build_package(dir.path);
    ASSERT_FALSE(deb.empty());
    std::vector<std::string> complaints = lintian_complaints(deb);
    // The default maintainer has no real address: only what lintian says about it is let pass.
    if (kMaintainer == kDefaultMaintainer) {
        std::string address = kDefaultMaintainer.substr(kDefaultMaintainer.find('<') + 1);
        address.pop_back();
        std::erase_if(complaints, [&](const std::string& line) { return line.find(address) != std::string::npos; });
    }
    EXPECT_TRUE(complaints.empty()) << joined(complaints);
}

// The package unpacked with dpkg-deb into dir/root.
fs::path unpack_package(const TempDir& dir) {
    fs::path deb = build_package(dir.path);
    if (deb.empty()) return {};
    fs::path root = dir.path / "root";
    // "-x" extracts only the installed files, not the control data, so paths below root are those
    // of the installed system.
    ProcessResult r = run_tool("dpkg-deb", {"-x", deb.string(), root.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return root;
}

TEST(Package, CopyrightIsLicenseInTheMachineReadableForm) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    fs::path root = unpack_package(dir);
    ASSERT_FALSE(root.empty());
    const std::string copyright = read_file(root / "usr/share/doc/linetally/copyright");
    ASSERT_FALSE(copyright.empty());
    EXPECT_EQ(joined(dep5_problems(copyright)), "") << copyright;

    // Its license is LICENSE: the same holder and, with " ." for empty lines, the same text.
    std::vector<std::string> problems;
    // Parsed again because dep5_problems returns only messages. The problems collected here are
    // ignored, having been checked just above.
    std::vector<Paragraph> paragraphs = parse_paragraphs(copyright, problems);
    // The header, one Files paragraph and one License paragraph. The test must stop on any other
    // count because it indexes 1 and 2 below.
    ASSERT_EQ(paragraphs.size(), 3u);
    const std::string license = read_file(kSource + "/LICENSE");
    std::size_t holder = license.find("Copyright (c) ");
    ASSERT_NE(holder, std::string::npos);
    std::size_t body = license.find("\n\n", holder);
    EXPECT_EQ(paragraphs[1].value("Copyright"), license.substr(holder + 14, license.find('\n', holder) - holder - 14));
    EXPECT_EQ(paragraphs[1].value("License"), "MIT");
    EXPECT_EQ(paragraphs[2].value("License"), "MIT");
    std::string text;
    for (const std::string& line : paragraphs[2].fields.at("License").more) text += (line == "." ? "" : line) + "\n";
    EXPECT_EQ(text, license.substr(body + 2));
}

TEST(Package, ChangelogIsADebianChangelogOfThisVersion) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    fs::path root = unpack_package(dir);
    ASSERT_FALSE(root.empty());
    const fs::path gz = root / "usr/share/doc/linetally/changelog.gz";
    // A gzip header can store a file name and a time, which would make packages with equal
    // contents differ.
    expect_gzip_without_name_or_time(gz);
    const fs::path plain = dir.path / "changelog";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tools read it.
    std::ofstream(plain) << gunzip(gz);

    // Without further options dpkg-parsechangelog reports the topmost entry, so this also checks
    // that the current version comes first.
    ProcessResult fields = run_tool("dpkg-parsechangelog", {"-l", plain.string(), "-S", "Version"});
    EXPECT_EQ(fields.status, 0) << fields.err;
    EXPECT_EQ(fields.out, kVersion + "\n");
    ProcessResult maintainer = run_tool("dpkg-parsechangelog", {"-l", plain.string(), "-S", "Maintainer"});
    EXPECT_EQ(maintainer.out, kMaintainer + "\n");
    // Every item of the release is there, its lines (those indented by two) under 80 columns.
    ProcessResult changes = run_tool("dpkg-parsechangelog", {"-l", plain.string(), "-S", "Changes"});
    EXPECT_NE(changes.out.find("Added:"), std::string::npos) << changes.out;
    std::size_t items = 0;
    for (const std::string& line : lines_of(read_file(plain))) {
        if (line.rfind("  ", 0) == 0) {
            EXPECT_LE(line.size(), 80u) << line;
        }
        if (line.rfind("  * ", 0) == 0) ++items;
    }
    std::size_t markdown_items = 0;
    std::string section = "## [" + kVersion + "]";
    std::string markdown = read_file(kSource + "/CHANGELOG.md");
    std::size_t begin = markdown.find("\n" + section);
    ASSERT_NE(begin, std::string::npos) << section;
    // Searching from begin + 1 skips the newline before this section's own heading, which would
    // match at once. For the last section end is npos, and substr then stops at the end of the
    // file.
    std::size_t end = markdown.find("\n## ", begin + 1);
    for (const std::string& line : lines_of(markdown.substr(begin, end - begin))) markdown_items += line.rfind("- ", 0) == 0;
    // Without this, two counts of zero would pass as equal.
    EXPECT_GT(items, 0u);
    EXPECT_EQ(items, markdown_items);
}

// ---- one version ----------------------------------------------------------------------------

TEST(Version, ProgramManPageAndPackageCarryTheProjectVersion) {
    ProcessResult version = run_process(kBinary, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "linetally " + kVersion + "\n");

    std::string page = gunzip(kBuild + "/docs/linetally.1.gz");
    // A result of 0 means that the first line starts with the title macro.
    EXPECT_EQ(page.substr(0, page.find('\n')).find(".TH LINETALLY 1 "), 0u) << page.substr(0, 80);
    EXPECT_NE(page.substr(0, page.find('\n')).find("\"linetally " + kVersion + "\""), std::string::npos)
        << page.substr(0, 80);
    // This forbids every "@" in the page, so an e-mail address in the manual would fail here as
    // well.
    EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder was left in the man page";

    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    fs::path deb = build_package(dir.path);
    ASSERT_FALSE(deb.empty());
    ProcessResult field = run_tool("dpkg-deb", {"-f", deb.string(), "Version"});
    EXPECT_EQ(field.out, kVersion + "\n");
    // The underscore after the version keeps a longer one from matching: "linetally_1.0_" is not a
    // prefix of "linetally_1.0.1_amd64.deb".
    EXPECT_EQ(deb.filename().string().rfind("linetally_" + kVersion + "_", 0), 0u) << deb;
}

// ---- the changelog converter ---------------------------------------------------------------

ProcessResult convert_changelog(const std::string& markdown, const TempDir& dir) {
    // Overwrites the CHANGELOG.md of an earlier call in the same directory. The script gets the
    // input, the maintainer and the output path, in that order; tests read the result from
    // changelog.gz in dir.
    std::ofstream(dir.path / "CHANGELOG.md") << markdown;
    return run_tool("bash", {kSource + "/scripts/debian-changelog.sh", (dir.path / "CHANGELOG.md").string(),
                             "A Maintainer <a@example.org>", (dir.path / "changelog.gz").string()});
}

TEST(ChangelogConverter, OneEntryPerReleaseNewestFirst) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ProcessResult r = convert_changelog(
        "# Changelog\n\nProse.\n\n## [Unreleased]\n\n- not yet\n\n## [1.1.0] - 2027-02-01\n\n### Fixed\n\n"
        "- a `fault` that ran over\n  two lines\n\n## [1.0.0] - 2026-12-24\n\n### Added\n\n- everything\n\n"
        "[1.0.0]: https://example.org/1.0.0\n",
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_gzip_without_name_or_time(dir.path / "changelog.gz");
    // The whole text is compared: prose, unreleased items and link definitions are gone,
    // backquotes are removed, wrapped items are joined, and the weekday is worked out from the
    // date, 2027-02-01 being a Monday.
    EXPECT_EQ(gunzip(dir.path / "changelog.gz"),
              "linetally (1.1.0) unstable; urgency=medium\n\n  Fixed:\n  * a fault that ran over two lines\n\n"
              " -- A Maintainer <a@example.org>  Mon, 01 Feb 2027 00:00:00 +0000\n\n"
              "linetally (1.0.0) unstable; urgency=medium\n\n  Added:\n  * everything\n\n"
              " -- A Maintainer <a@example.org>  Thu, 24 Dec 2026 00:00:00 +0000\n");
}

// One input has only unreleased items, the other a month 13. Both must give a nonzero status and a
// message and leave no output file; the directory is shared, so a file left by the first would
// fail the second too.
TEST(ChangelogConverter, RefusesAChangelogWithoutARelease) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const std::string& markdown : {std::string("# Changelog\n\n## [Unreleased]\n\n- soon\n"),
                                        std::string("## [1.0.0] - 2026-13-45\n\n- bad date\n")}) {
        ProcessResult r = convert_changelog(markdown, dir);
        EXPECT_NE(r.status, 0) << markdown;
        EXPECT_NE(r.err, "") << markdown;
        EXPECT_FALSE(fs::exists(dir.path / "changelog.gz")) << markdown;
    }
}

}  // namespace
