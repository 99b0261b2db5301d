#pragma once
// Runs a front end of the engine in this process with standard input taken from a pipe (fed
// by a thread in random pieces) or from a file at an offset, for tests of every way in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "count/report/run_result.h"

// Puts `descriptor` in place of standard input while `run` runs.
inline RunResult run_on_descriptor(int descriptor, const std::function<void(RunResult&)>& run) {
    int saved = dup(0);
    dup2(descriptor, 0);
    close(descriptor);
    clearerr(stdin);
    RunResult result;
    run(result);
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    return result;
}

inline RunResult run_on_pipe(const std::string& bytes, unsigned seed, const std::function<void(RunResult&)>& run) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    std::thread writer([&, fd = ends[1]] {
        std::mt19937 random(seed);
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + random() % 70000);
            ssize_t put = write(fd, bytes.data() + at, piece);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        close(fd);
    });
    RunResult result = run_on_descriptor(ends[0], run);
    writer.join();
    return result;
}

inline RunResult run_on_file_at(const std::string& path, off_t offset, const std::function<void(RunResult&)>& run) {
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(lseek(fd, offset, SEEK_SET), offset);
    return run_on_descriptor(fd, run);
}
