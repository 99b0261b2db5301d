#pragma once
// A pipe fed by a thread of its own: `bytes` written in pieces of 1 to 70000 bytes, their sizes
// drawn from `seed`, then the write end closed, so a reader meets every kind of short read. The
// writer stops early when the reader closes its end (a merge that stops at a fault); a test
// where that can happen ignores SIGPIPE.
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

struct PipeFeed {
    int read_end = -1;  // the reader's, to close when done with it
    std::thread writer;

    PipeFeed(const std::string& bytes, unsigned seed) {
        int ends[2];
        if (pipe(ends) != 0) return;
        read_end = ends[0];
        writer = std::thread([&bytes, seed, fd = ends[1]] {
            std::mt19937 random(seed);
            for (std::size_t at = 0; at < bytes.size();) {
                std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + random() % 70000);
                ssize_t put = write(fd, bytes.data() + at, piece);
                if (put <= 0) break;
                at += static_cast<std::size_t>(put);
            }
            close(fd);
        });
    }
    ~PipeFeed() {
        if (writer.joinable()) writer.join();
    }
    PipeFeed(const PipeFeed&) = delete;
    PipeFeed& operator=(const PipeFeed&) = delete;
};
