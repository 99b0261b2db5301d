// The example run called directly. mkdtemp is wrapped here so the test knows which
// directory the run made (and can make it fail, or plant a fixture in it).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "count/front/counting.h"

namespace fs = std::filesystem;

namespace {

// `real` passes the call through, `fail` reports a full disk, and `dangling_sample` makes the
// directory but puts a broken link where the run wants to write its sample.
enum class TempDir { real, fail, dangling_sample };
TempDir temp_dir_mode = TempDir::real;
// Stays empty until a directory has been made, so the tests assert that it is not empty before
// they check that the directory is gone.
std::string made_directory;
std::string requested_template;

std::string cwd() { return fs::current_path().string(); }

}  // namespace

// Wraps the C library's mkdtemp for the code under test.
extern "C" char* mkdtemp(char* name_template) noexcept {
    using Real = char* (*)(char*);
    // RTLD_NEXT finds the next definition after this one, the C library's; calling mkdtemp by name
    // here would recurse. The static looks it up once.
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mkdtemp"));
    // Copied before the real call, which overwrites the trailing X characters in place.
    requested_template = name_template;
    if (temp_dir_mode == TempDir::fail) {
        // Follows mkdtemp's own contract: a null result with the reason in errno.
        errno = ENOSPC;
        return nullptr;
    }
    char* made = real(name_template);
    if (made != nullptr) made_directory = made;
    if (made != nullptr && temp_dir_mode == TempDir::dangling_sample) {
        // "example.txt" can neither be created nor opened: the count fails.
        if (symlink("/nonexistent-linetally-dir/example.txt", (made_directory + "/example.txt").c_str()) != 0) {
            // An empty name makes the test's ASSERT_FALSE fail, so a link that could not be
            // planted does not go unnoticed.
            made_directory.clear();
        }
    }
    return made;
}

// Counts every change of the working directory: the example run makes none, since another
// thread may be using the working directory meanwhile.
int directory_changes = 0;

extern "C" int chdir(const char* path) noexcept {
    using Real = int (*)(const char*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "chdir"));
    ++directory_changes;
    return real(path);
}

// Wrapped as well as chdir, since a saved directory descriptor is another way to change and
// restore the working directory.
extern "C" int fchdir(int descriptor) noexcept {
    using Real = int (*)(int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fchdir"));
    ++directory_changes;
    return real(descriptor);
}

namespace {

// Runs from a scratch working directory that holds an unrelated "example.txt".
struct Example : ::testing::Test {
    fs::path start;
    fs::path scratch;

    void SetUp() override {
        temp_dir_mode = TempDir::real;
        made_directory.clear();
        start = fs::current_path();
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        scratch = fs::temp_directory_path() / ("linetally-example-test-" + std::to_string(getpid()));
        fs::create_directories(scratch);
        std::ofstream(scratch / "example.txt") << "not\nthe\nsample\n";
        fs::current_path(scratch);
    }
    void TearDown() override {
        temp_dir_mode = TempDir::real;
        // Leaves the scratch directory before it is deleted, so the next test does not start in a
        // directory that no longer exists.
        fs::current_path(start);
        fs::remove_all(scratch);
    }
};

// Each count is right-aligned in seven columns and followed by two spaces. The caption is the last
// line of standard output.
const std::vector<std::string> sample_out = {"      3  apple", "      2  banana", "      1  Apple",
                                             "example counts for example.txt"};

}  // namespace

// The result starts with stale lines and status 7, so the test also shows that run_example
// replaces old contents instead of adding to them.
TEST_F(Example, CountsTheSampleInAFreshDirectoryAndRemovesIt) {
    RunResult result;
    result.out = {"stale"};
    result.err = {"stale"};
    result.status = 7;
    run_example(result);

    EXPECT_EQ(result.out, sample_out);
    EXPECT_EQ(result.err, std::vector<std::string>{"linetally: 3 distinct line(s) in 6 total line(s)"});
    EXPECT_EQ(result.status, 0);

    // The prefix is 20 characters long; what follows it in the template is left open.
    EXPECT_EQ(requested_template.substr(0, 20), "/tmp/linetally-mock-");
    ASSERT_FALSE(made_directory.empty());
    EXPECT_FALSE(fs::exists(made_directory)) << made_directory;
    EXPECT_EQ(cwd(), scratch.string()) << "working directory restored";
    // The file written in SetUp has 4 + 4 + 7 = 15 bytes; another size would mean the run wrote
    // its sample here.
    EXPECT_EQ(fs::file_size(scratch / "example.txt"), 15u) << "the caller's file is left alone";
}

TEST_F(Example, NeverChangesTheWorkingDirectory) {
    // Reset here because SetUp changes the directory itself, which may already have been counted.
    directory_changes = 0;
    RunResult result;
    run_example(result);
    EXPECT_EQ(directory_changes, 0);
    EXPECT_EQ(result.out, sample_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(cwd(), scratch.string());
}

TEST_F(Example, RunsRepeatedlyWithTheSameResult) {
    for (int i = 0; i < 3; ++i) {
        RunResult result;
        run_example(result);
        EXPECT_EQ(result.out, sample_out);
        EXPECT_FALSE(fs::exists(made_directory));
    }
    EXPECT_EQ(cwd(), scratch.string());
}

TEST_F(Example, WithoutATemporaryDirectoryTheFailureIsTheOnlyLine) {
    temp_dir_mode = TempDir::fail;
    RunResult result;
    result.err = {"stale"};
    run_example(result);
    EXPECT_EQ(result.out, std::vector<std::string>{"example: could not create temp dir"});
    EXPECT_TRUE(result.err.empty());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(cwd(), scratch.string());
}

// The link's target directory does not exist, so opening through it gives "No such file or
// directory". The caption is still expected, with no rows before it.
TEST_F(Example, AFailedCountStillEndsWithTheCaptionAndCleansUp) {
    temp_dir_mode = TempDir::dangling_sample;
    RunResult result;
    run_example(result);
    ASSERT_FALSE(made_directory.empty());
    EXPECT_EQ(result.out, std::vector<std::string>{"example counts for example.txt"});
    EXPECT_EQ(result.err, std::vector<std::string>{"linetally: No such file or directory"});
    EXPECT_EQ(result.status, 1);
    // symlink_status looks at the path itself without following a link, so a leftover of either
    // kind would be found.
    EXPECT_FALSE(fs::exists(fs::symlink_status(made_directory))) << made_directory;
    EXPECT_EQ(cwd(), scratch.string());
}
