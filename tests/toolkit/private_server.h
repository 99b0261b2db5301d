#pragma once
// Starts a short-lived Xvfb of our own (for screen depths, screen counts and font paths that the
// shared test server does not offer) and stops it again.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// "<prefix><n><suffix>", built without operator+ on a temporary (which trips a GCC 12 warning).
inline std::string numbered(const char* prefix, int n, const char* suffix = "") {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%d%s", prefix, n, suffix);
    return buffer;
}

struct PrivateServer {
    pid_t pid = -1;
    std::string name;  // ":N" once running

    // `screens` holds one "WxHxD" per screen.
    bool start(const std::vector<std::string>& screens) {
        for (int n = 141; n < 240; ++n) {
            const std::string lock = numbered("/tmp/.X", n, "-lock");
            struct stat info;
            if (stat(lock.c_str(), &info) == 0) continue;
            if (launch(n, screens)) return true;
        }
        return false;
    }

    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    ~PrivateServer() { stop(); }

private:
    // The lock file holds the pid of the server that owns the display number.
    bool owns_lock(int n) const {
        std::FILE* f = std::fopen(numbered("/tmp/.X", n, "-lock").c_str(), "r");
        if (f == nullptr) return false;
        long owner = 0;
        const bool read = std::fscanf(f, "%ld", &owner) == 1;
        std::fclose(f);
        return read && owner == pid;
    }

    bool launch(int n, const std::vector<std::string>& screens) {
        std::vector<std::string> args{"Xvfb", numbered(":", n)};
        for (std::size_t i = 0; i < screens.size(); ++i) {
            args.insert(args.end(), {"-screen", std::to_string(i), screens[i]});
        }
        args.insert(args.end(), {"-nolisten", "tcp", "-noreset"});
        pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "w", stderr);
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        const std::string socket = numbered("/tmp/.X11-unix/X", n);
        for (int i = 0; i < 100; ++i) {
            struct stat info;
            if (stat(socket.c_str(), &info) == 0 && owns_lock(n)) {
                name = numbered(":", n);
                return true;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // lost the race for this number
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return false;
    }
};
