#pragma once
// A fresh directory under /tmp for one test or fixture, removed again with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

struct TempDir {
    std::filesystem::path path;  // empty when no directory could be made

    explicit TempDir(const std::string& prefix = "linetally-test") {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data())) path = pattern;
    }
    // A test may have taken the directory's permissions away; they come back first.
    ~TempDir() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string name() const { return path.string(); }

    // Writes `bytes` to the file `file` in the directory and returns its path.
    std::string write(const std::string& file, const std::string& bytes) const {
        std::string at = (path / file).string();
        std::ofstream(at, std::ios::binary) << bytes;
        return at;
    }
};
