#pragma once
// One private Xvfb server per test process. Tests that read windows back need a screen
// that no other test draws on: a window of another process mapped on top would be read
// back in place of the one under test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace private_x {

// Built with append: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string temporaries.
inline std::string numbered(const char* prefix, int number, const char* suffix = "") {
    std::string text(prefix);
    text.append(std::to_string(number)).append(suffix);
    return text;
}

inline bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

inline pid_t lock_owner(int number) {
    std::ifstream lock(numbered("/tmp/.X", number, "-lock"));
    long pid = 0;
    lock >> pid;
    return static_cast<pid_t>(pid);
}

inline pid_t spawn_server(int number) {
    pid_t pid = fork();
    if (pid == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        std::string name = numbered(":", number);
        execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// True once the server owns display `number` and listens; false when it gave up.
inline bool wait_until_ready(pid_t pid, int number) {
    std::string socket = numbered("/tmp/.X11-unix/X", number);
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        if (exists(socket) && lock_owner(number) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

class Server : public ::testing::Environment {
public:
    void SetUp() override {
        for (int number = 300; number < 400 && pid_ < 0; ++number) {
            if (exists(numbered("/tmp/.X", number, "-lock")) || exists(numbered("/tmp/.X11-unix/X", number))) continue;
            pid_t pid = spawn_server(number);
            if (pid > 0 && wait_until_ready(pid, number)) {
                pid_ = pid;
                setenv("DISPLAY", numbered(":", number).c_str(), 1);
            }
        }
        ASSERT_GT(pid_, 0) << "could not start a private Xvfb";
    }
    void TearDown() override {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace private_x

// Registered once per test process, before the tests run.
inline ::testing::Environment* const private_x_server =
    ::testing::AddGlobalTestEnvironment(new private_x::Server);
