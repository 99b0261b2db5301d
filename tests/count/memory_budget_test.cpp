// The memory budget: LINETALLY_MEMORY, the cgroup files (fake ones under a directory of the
// test's own) and the choice between them and the other limits.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "count/engine/memory_budget.h"

namespace {

namespace fs = std::filesystem;

// Each unit is the one before it shifted by ten bits, that is, times 1024.
constexpr std::uint64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10, TiB = GiB << 10;

// Sizes that do not fit are capped, not wrapped: "16777216T" is 2^24 times 2^40, exactly 2^64, and
// gives UINT64_MAX. Leading zeros do not mean octal, so "0010M" is 10 MiB. Since 0 stands for an
// ignored text, a setting of "0" has the same effect as junk. Lower-case suffixes and blanks at
// either end are not accepted.
TEST(MemorySize, DigitsWithAnOptionalSuffixAndAnythingElseIgnored) {
    struct Case {
        const char* text;
        std::uint64_t bytes;  // 0: ignored
    };
    const Case cases[] = {
        {"1", 1},          {"4096", 4096},       {"64K", 64 * KiB}, {"256M", 256 * MiB},
        {"3G", 3 * GiB},   {"2T", 2 * TiB},      {"0010M", 10 * MiB},
        {"18446744073709551615", UINT64_MAX},    {"99999999999999999999", UINT64_MAX},
        {"99999999999T", UINT64_MAX},            {"16777216T", UINT64_MAX},
        {"", 0},  {"0", 0},  {"0G", 0},  {"M", 0},   {"256m", 0},  {"256k", 0},  {"256MB", 0},
        {"256 M", 0},  {" 256M", 0},  {"256M ", 0},  {"-1", 0},  {"+1", 0},  {"1.5G", 0},
        {"256P", 0},   {"0x100", 0},  {"1e9", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_memory_size(c.text), c.bytes) << '"' << c.text << '"';
}

// The two versions differ only for very large numbers. A v1 value from 4611686018427387904, which
// is 2^62, upwards counts as no limit, and one less is still a limit; v2 takes both as they stand,
// because it writes "max" for none. The line feed at the end is optional, and 0 or anything that
// is not one plain number means no limit.
TEST(CgroupFiles, LimitsOfV2AndV1Files) {
    struct Case {
        const char* contents;
        std::uint64_t v2, v1;  // 0: no limit
    };
    const Case cases[] = {
        {"max\n", 0, 0},
        {"536870912\n", 536870912, 536870912},
        {"536870912", 536870912, 536870912},
        {"9223372036854771712\n", 9223372036854771712u, 0},  // v1 writes "none" this way
        {"4611686018427387904\n", 4611686018427387904u, 0},
        {"4611686018427387903\n", 4611686018427387903u, 4611686018427387903u},
        {"", 0, 0},
        {"\n", 0, 0},
        {"maximum\n", 0, 0},
        {"-1\n", 0, 0},
        {"12 34\n", 0, 0},
        {"0\n", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cgroup_v2_limit(c.contents), c.v2) << '"' << c.contents << '"';
        EXPECT_EQ(cgroup_v1_limit(c.contents), c.v1) << '"' << c.contents << '"';
    }
}

// The unified path comes from the line that starts with "0::". The memory path comes from a line
// whose comma-separated list holds exactly "memory", so "memoryx" and "xmemory" do not count. The
// path is all that follows the second colon, which keeps "/odd:name" whole.
TEST(CgroupFiles, ProcSelfCgroupNamesTheUnifiedAndTheMemoryPaths) {
    struct Case {
        const char* contents;
        const char* unified;
        const char* memory;
    };
    const Case cases[] = {
        {"0::/user.slice/user-1000.slice/session-2.scope\n", "/user.slice/user-1000.slice/session-2.scope", ""},
        {"0::/\n", "/", ""},
        {"12:pids:/a\n4:memory:/docker/abc\n1:name=systemd:/a\n0::/a\n", "/a", "/docker/abc"},
        {"5:cpuacct,memory,cpu:/job\n", "", "/job"},
        {"5:memoryx:/no\n6:xmemory:/no\n", "", ""},
        {"0::/odd:name\n", "/odd:name", ""},
        {"garbage\n0:\n::\n", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        CgroupPaths paths = parse_proc_cgroup(c.contents);
        EXPECT_EQ(paths.unified, c.unified) << c.contents;
        EXPECT_EQ(paths.memory, c.memory) << c.contents;
    }
}

// A fake /proc/self/cgroup and cgroup mount under a directory of its own.
class FakeCgroups : public ::testing::Test {
protected:
    // Only the directory is made here. The two paths are merely named, so a test can leave the
    // proc file out.
    void SetUp() override {
        char pattern[] = "/tmp/linetally-cgroup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        files_.proc_self_cgroup = root_ + "/cgroup";
        files_.cgroup_mount = root_ + "/mount";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates the missing parent directories first, since opening a stream does not. The stream is
    // a temporary that closes at the end of its statement, so the contents are in place before the
    // code under test reads them.
    void write(const std::string& relative, const std::string& contents) {
        fs::path path = fs::path(root_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << contents;
    }

    std::string root_;
    MemoryFiles files_;
};

// The limit may come from any level: with 3000 on a/b, 2000 on a and 5000 at the top, the answer
// is 2000. When both versions give a limit, the lesser wins, here 7000 over 8000. A v2 path is
// also looked up under unified/, and a v1 path under memory/.
TEST_F(FakeCgroups, TheLeastLimitOfTheCgroupAndItsParentsIsTaken) {
    struct Case {
        const char* proc_cgroup;
        std::vector<std::pair<const char*, const char*>> files;  // under the mount
        std::uint64_t limit;
    };
    const Case cases[] = {
        {"0::/a/b\n", {{"a/b/memory.max", "max\n"}}, 0},
        {"0::/a/b\n", {{"a/b/memory.max", "1000\n"}}, 1000},
        {"0::/a/b\n", {{"a/b/memory.max", "max\n"}, {"a/memory.max", "2000\n"}}, 2000},
        {"0::/a/b\n", {{"a/b/memory.max", "3000\n"}, {"a/memory.max", "2000\n"}, {"memory.max", "5000\n"}}, 2000},
        {"0::/a/b/\n", {{"a/b/memory.max", "3000\n"}}, 3000},
        // a container whose own cgroup is the top of its mount, under a path it cannot see
        {"0::/docker/abc\n", {{"memory.max", "4000\n"}}, 4000},
        {"0::/\n", {{"memory.max", "4500\n"}}, 4500},
        {"0::/a\n", {{"unified/a/memory.max", "6000\n"}}, 6000},
        {"4:memory:/job\n", {{"memory/job/memory.limit_in_bytes", "7000\n"}}, 7000},
        {"4:memory:/job\n", {{"memory/job/memory.limit_in_bytes", "9223372036854771712\n"},
                             {"memory/memory.limit_in_bytes", "9223372036854771712\n"}}, 0},
        {"4:memory:/job\n0::/job\n", {{"memory/job/memory.limit_in_bytes", "7000\n"}, {"job/memory.max", "8000\n"}},
         7000},
        {"4:memory:/job\n", {{"job/memory.max", "8000\n"}}, 0},  // a v2 file is not read for a v1 path
        {"0::/a\n", {{"a/memory.max", "junk\n"}}, 0},
        {"0::/a\n", {}, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty tree. Otherwise a memory.max of 4500 left at the top by
        // one case could lower the 6000 expected by the next.
        fs::remove_all(root_);
        fs::create_directories(root_ + "/mount");
        write("cgroup", c.proc_cgroup);
        for (const auto& [path, contents] : c.files) write(std::string("mount/") + path, contents);
        EXPECT_EQ(cgroup_memory_limit(files_), c.limit) << c.proc_cgroup;
    }
}

// The limit in the mount is there, but without the proc file it must not be used.
TEST_F(FakeCgroups, NoProcFileMeansNoLimit) {
    write("mount/memory.max", "1000\n");
    EXPECT_EQ(cgroup_memory_limit(files_), 0u);
}

// A valid setting wins even above the limits, as 1G does over a cgroup of 512 MiB. "1g" and the
// empty string are not valid sizes, so they fall back to half of the least limit as if nothing
// were set.
TEST(MemoryBudget, TheSettingWinsAndOtherwiseHalfOfTheLeastLimit) {
    MemoryLimits limits;
    limits.physical = 16 * GiB;
    limits.cgroup = 512 * MiB;
    limits.address_space = 0;
    limits.data = 0;
    EXPECT_EQ(least_memory_limit(limits), 512 * MiB);
    EXPECT_EQ(choose_memory_budget(nullptr, limits), 256 * MiB);
    EXPECT_EQ(choose_memory_budget("1G", limits), 1 * GiB);
    EXPECT_EQ(choose_memory_budget("1g", limits), 256 * MiB);
    EXPECT_EQ(choose_memory_budget("", limits), 256 * MiB);

    // A limit of 0 means "none" and must not be taken as the least one. The address space of
    // 3000000 KiB then decides with a third of itself, below half of the 16 GiB of memory. Once
    // the data limit is 100 MiB, its half is smaller still.
    limits.cgroup = 0;
    limits.address_space = 3000000 * KiB;
    EXPECT_EQ(choose_memory_budget(nullptr, limits), 1000000 * KiB);  // a third of the address space
    limits.data = 100 * MiB;
    EXPECT_EQ(choose_memory_budget(nullptr, limits), 50 * MiB);
    // With no limit known at all the budget is 0, not some default.
    EXPECT_EQ(choose_memory_budget(nullptr, MemoryLimits{}), 0u);
    EXPECT_EQ(choose_memory_budget(nullptr, MemoryLimits{0, 0, 900 * MiB, 0}), 300 * MiB);
    EXPECT_EQ(least_memory_limit(MemoryLimits{0, 0, 0, 3 * MiB}), 3 * MiB);
}

TEST(MemoryBudget, TheProcessSeesItsOwnResourceLimits) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_DATA, &saved), 0);
    rlimit lowered = saved;
    // Far above what any build maps (a sanitizer's shadow memory counts as data too).
    constexpr rlim_t huge = rlim_t{1} << 60;
    // The soft limit cannot be raised above the hard one, so the lower of the two values is taken.
    // It is a finite number either way, which lets the test recognise it in the result.
    lowered.rlim_cur = saved.rlim_max == RLIM_INFINITY ? huge : std::min<rlim_t>(saved.rlim_max, huge);
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &lowered), 0);
    MemoryLimits limits = current_memory_limits();
    // The old limit is put back right after the one reading, before any check.
    setrlimit(RLIMIT_DATA, &saved);
    EXPECT_EQ(limits.data, lowered.rlim_cur);
    EXPECT_GT(limits.physical, 0u);

    // The variable may be set in the environment the tests are started from, and it would win over
    // the limits to be measured here.
    unsetenv("LINETALLY_MEMORY");
    EXPECT_GT(engine_memory_budget(), 0u);
    // Other limits can only lower the budget, so half of the physical memory is an upper bound on
    // any machine.
    EXPECT_LE(engine_memory_budget(), limits.physical / 2);
    setenv("LINETALLY_MEMORY", "3M", 1);
    EXPECT_EQ(engine_memory_budget(), 3 * MiB);
    // Removed again so that tests run later in this process do not inherit the setting.
    unsetenv("LINETALLY_MEMORY");
}

}  // namespace
