// The window with a large count result, driven as a user would through XTest on the X server
// that DISPLAY names, timed by the repaint trace: the whole Count (Return in the file field
// until the window has repainted), against `linetally FILE > /dev/null` on the same file; then
// keys, presses and Page Down in the text view, each from the key sent to the repaint seen.
//   gui_view_count_bench FILE [LINETALLY] [COUNTS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/gui/x_session.h"

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Starts `argv` with standard output on /dev/null and standard error on the returned pipe
// (or on /dev/null when `err_fd` is null).
pid_t spawn(const std::vector<std::string>& args, int* err_fd, bool trace) {
    int err_pipe[2] = {-1, -1};
    if (err_fd != nullptr && pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_fd != nullptr ? err_pipe[1] : null_fd, 2);
        if (trace) setenv("LINETALLY_TRACE_REPAINT", "1", 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (err_fd != nullptr) {
        close(err_pipe[1]);
        *err_fd = err_pipe[0];
    }
    return pid;
}

double console_count_ms(const std::string& program, const std::string& file) {
    const double start = now_ms();
    const pid_t pid = spawn({program, file}, nullptr, false);
    int status = 0;
    waitpid(pid, &status, 0);
    return now_ms() - start;
}

// The window's standard error, read as it comes; counts the repaint trace lines.
struct Trace {
    int fd = -1;
    std::string text;
    int repaints = 0;
    bool read_some(int limit_ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, limit_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1))
            repaints += text.compare(0, 15, "trace: repaint ") == 0;
        return true;
    }
    bool wait_repaints(int n, int limit_ms = 120000) {
        const double deadline = now_ms() + limit_ms;
        while (repaints < n) {
            if (now_ms() > deadline) return false;
            read_some(200);
        }
        return true;
    }
    // Until nothing has been repainted for `quiet_ms`.
    void settle(int quiet_ms = 500) {
        while (read_some(quiet_ms)) {}
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui_view_count_bench FILE [LINETALLY] [COUNTS]\n");
        return 2;
    }
    const std::string file = argv[1];
    const std::string program = argc > 2 ? argv[2] : LINETALLY_BIN;
    const int counts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const char* display_name = std::getenv("DISPLAY");
    xtest::Driver driver(display_name != nullptr ? display_name : "");
    if (driver.display() == nullptr) {
        std::fprintf(stderr, "gui_view_count_bench: no X display\n");
        return 1;
    }

    std::vector<double> console;
    for (int i = 0; i < counts; ++i) console.push_back(console_count_ms(program, file));
    std::printf("linetally FILE > /dev/null          median %9.1f ms\n", median(console));

    Trace trace;
    const pid_t pid = spawn({program}, &trace.fd, true);
    const Window window = driver.find_window("linetally - suite_tileset");
    if (window == 0) {
        std::fprintf(stderr, "gui_view_count_bench: the window did not appear\n");
        kill(pid, SIGKILL);
        return 1;
    }
    trace.settle();
    driver.click(window, 400, 28);
    driver.type(file);
    trace.settle();

    std::vector<double> window_counts;
    for (int i = 0; i < counts; ++i) {
        const int before = trace.repaints;
        const double start = now_ms();
        driver.key(XK_Return);  // the file field runs the Count and the window repaints twice
        if (!trace.wait_repaints(before + 2)) break;
        window_counts.push_back(now_ms() - start);
        trace.settle(300);
    }
    const double count_ms = median(window_counts);
    std::printf("the window's Count                  median %9.1f ms   (%.2fx the console)\n",
                count_ms, count_ms / median(console));

    const auto answer = [&](const char* name, int rounds, const auto& input) {
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            const int before = trace.repaints;
            const double start = now_ms();
            input(i);
            if (!trace.wait_repaints(before + 1, 20000)) break;
            times.push_back(now_ms() - start);
        }
        std::printf("  %-32s median %7.2f ms   worst %7.2f ms  (%zu answers)\n", name,
                    median(times), times.empty() ? 0 : *std::max_element(times.begin(), times.end()),
                    times.size());
    };
    std::printf("answered (handled and repainted):\n");
    answer("press in the text view", 30, [&](int i) { driver.click(window, 100 + i * 13 % 500, 180 + i * 29 % 320); });
    for (auto [name, keysym] : {std::pair<const char*, KeySym>{"Down", XK_Down}, {"Up", XK_Up}, {"Right", XK_Right},
                                {"End", XK_End}, {"Page Down", XK_Page_Down}, {"Page Up", XK_Page_Up}})
        answer(name, 30, [&](int) { driver.key(keysym); });
    answer("Page Down, 50 in a row", 50, [&](int) { driver.key(XK_Page_Down); });

    driver.send_delete(window);
    int status = 0;
    waitpid(pid, &status, 0);
    return 0;
}
