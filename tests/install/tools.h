#pragma once
// What the install and release tests share: finding and running the real tools (gzip, tar, cpack, lintian,
// dpkg-deb), scratch directories and whole-file reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

// Absolute path of a program on PATH, or empty.
inline std::string which(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Runs a tool from PATH; a missing tool fails the test (scripts/install-deps.sh installs them).
inline ProcessResult run_tool(const std::string& name, const std::vector<std::string>& args,
                              const ProcessOptions& options = {}) {
    std::string program = which(name);
    if (program.empty()) {
        ADD_FAILURE() << name << " is not installed (scripts/install-deps.sh installs it)";
        return {};
    }
    return run_process(program, args, options);
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The content of a gzip file, unpacked by gzip itself.
inline std::string gunzip(const fs::path& path) {
    ProcessResult r = run_tool("gzip", {"-dc", path.string()});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    return r.out;
}

// The fixed 10-byte gzip header: no file name stored (FLG bit 3) and a modification time of 0,
// so compressing the same bytes again gives the same file.
inline void expect_gzip_without_name_or_time(const fs::path& path) {
    std::string bytes = read_file(path);
    ASSERT_GE(bytes.size(), 10u) << path;
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << path << " is not gzip (deflate)";
    EXPECT_EQ(bytes[3] & 0x08, 0) << path << " stores a file name";
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << path << " stores a time stamp";
}
