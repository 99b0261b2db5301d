// The source tarball of `make dist`: the same bytes on every run for the same commit, every
// tracked file under linetally-<version>/ and nothing else, and a tree that builds a working
// program. Runs the real script with git, tar, gzip, sha256sum and cmake.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/install/tools.h"

namespace {

const std::string kSource = LINETALLY_SOURCE_DIR;
const std::string kVersion = LINETALLY_VERSION;
const std::string kName = "linetally-" + kVersion;

ProcessResult make_dist(const std::string& source, const fs::path& out_dir) {
    return run_tool("bash", {kSource + "/scripts/make-dist.sh", source, kName, out_dir.string()});
}

// True when the source tree is the top of a git checkout (a worktree's .git is a file).
bool source_is_git_checkout() { return fs::exists(fs::path(kSource) / ".git"); }

std::string sha256(const fs::path& file) {
    ProcessResult r = run_tool("sha256sum", {file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find(' '));
}

std::string git(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", kSource};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r = run_tool("git", all);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(Dist, TarballIsReproducibleAndHoldsExactlyTheCommittedFiles) {
    if (!source_is_git_checkout()) GTEST_SKIP() << kSource << " is not a git checkout; the tarball is made from git's HEAD";
    TempDir first, second;
    ASSERT_FALSE(first.path.empty());
    ASSERT_FALSE(second.path.empty());
    ProcessResult made = make_dist(kSource, first.path);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(make_dist(kSource, second.path).status, 0);
    const fs::path tarball = first.path / (kName + ".tar.gz");
    EXPECT_EQ(made.out, tarball.string() + "\n");
    EXPECT_EQ(sha256(tarball), sha256(second.path / (kName + ".tar.gz")));
    expect_gzip_without_name_or_time(tarball);

    // Members: the files of HEAD (tests, docs and bench among them) and their directories.
    ProcessResult listing = run_tool("tar", {"-tzf", tarball.string()});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::set<std::string> files;
    for (const std::string& member : lines_of(listing.out)) {
        ASSERT_EQ(member.rfind(kName + "/", 0), 0u) << member;
        if (member.back() != '/') files.insert(member.substr(kName.size() + 1));
    }
    std::vector<std::string> tracked = lines_of(git({"ls-tree", "-r", "--name-only", "HEAD"}));
    EXPECT_EQ(files, std::set<std::string>(tracked.begin(), tracked.end()));
    for (const char* file : {"LICENSE", "CHANGELOG.md", "CMakeLists.txt", "docs/linetally.1", "tests/CMakeLists.txt"}) {
        EXPECT_TRUE(files.count(file)) << file;
    }

    // Every member has the commit's time and belongs to root.
    ProcessOptions utc;
    utc.env["TZ"] = "UTC";
    ProcessResult verbose = run_tool("tar", {"-tvzf", tarball.string(), "--full-time", "--numeric-owner"}, utc);
    std::string commit_time = git({"log", "-1", "--date=format-local:%Y-%m-%d %H:%M:%S", "--format=%cd", "HEAD"});
    commit_time.pop_back();
    for (const std::string& line : lines_of(verbose.out)) {
        EXPECT_NE(line.find(" 0/0 "), std::string::npos) << line;
        EXPECT_NE(line.find(" " + commit_time + " "), std::string::npos) << line << " (commit time " << commit_time << ")";
    }
}

// The tarball is built as a user would build it, but only the program, two jobs at a time.
TEST(Dist, UnpackedTarballBuildsAProgramOfThisVersion) {
    if (!source_is_git_checkout()) GTEST_SKIP() << kSource << " is not a git checkout; the tarball is made from git's HEAD";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(make_dist(kSource, dir.path).status, 0);
    ProcessResult unpack = run_tool("tar", {"-xzf", (dir.path / (kName + ".tar.gz")).string(), "-C", dir.path.string()});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const fs::path tree = dir.path / kName;
    const fs::path build = dir.path / "build";
    ProcessResult configure = run_tool("cmake", {"-S", tree.string(), "-B", build.string(), "-DCMAKE_BUILD_TYPE=Debug",
                                                 "-DLINETALLY_WERROR=ON"});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    ProcessResult compile = run_tool("cmake", {"--build", build.string(), "--target", "linetally", "-j", "2"});
    ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
    ProcessResult version = run_process((build / "linetally").string(), {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "linetally " + kVersion + "\n");

    // The unpacked tree is no git checkout: `make dist` from it says so instead of packing.
    ProcessResult again = make_dist(tree.string(), dir.path);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("is not a git checkout"), std::string::npos) << again.err;
}

}  // namespace
