// SIGINT and SIGTERM during a count that shows its status line on a pseudo-terminal: the line
// is erased and the program ends by the signal itself, so a shell reports 130 or 143 and its
// prompt starts on a clean line. A signal the program was started with ignored stays ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string binary = LINETALLY_BIN;
constexpr int wait_limit_ms = 20000;  // a hang fails the test instead of blocking it

std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// The line the cursor ends on, after the bytes are played on a terminal that knows CR, LF
// and "erase to the end of the line".
std::string last_screen_line(const std::string& bytes) {
    std::string line;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            line.clear();
            column = 0;
        } else if (bytes.compare(i, 3, "\033[K") == 0) {
            line.resize(column);
            i += 2;
        } else {
            if (column < line.size()) line[column] = c;
            else line.push_back(c);
            ++column;
        }
    }
    return line;
}

// The program counting a pipe the test feeds, with standard error on a pseudo-terminal.
class PtyCount {
public:
    explicit PtyCount(bool interrupt_ignored) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return;
        termios modes{};
        tcgetattr(slave, &modes);
        cfmakeraw(&modes);
        tcsetattr(slave, TCSANOW, &modes);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        signal(SIGPIPE, SIG_IGN);
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(ends[0], 0);
            dup2(null, 1);
            dup2(slave, 2);
            signal(SIGINT, interrupt_ignored ? SIG_IGN : SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            unsetenv("DISPLAY");
            unsetenv("LINETALLY_PROGRESS");
            setenv("LINETALLY_THREADS", "4", 1);
            execl(binary.c_str(), binary.c_str(), "--logic", "run", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(slave);
        close(ends[0]);
        input_ = ends[1];
    }
    ~PtyCount() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) close(input_);
        if (master_ >= 0) close(master_);
    }
    PtyCount(const PtyCount&) = delete;
    PtyCount& operator=(const PtyCount&) = delete;

    bool started() const { return pid_ > 0; }
    void feed(const std::string& bytes) { (void)!write(input_, bytes.data(), bytes.size()); }
    void close_input() {
        close(input_);
        input_ = -1;
    }
    void signal_it(int signal) { kill(pid_, signal); }

    // Waits until the terminal has shown `text`.
    bool wait_for(const std::string& text) {
        for (std::int64_t deadline = now_ms() + wait_limit_ms; screen_.find(text) == std::string::npos;) {
            if (now_ms() >= deadline) return false;
            drain(50);
        }
        return true;
    }

    // Waits for the end; the raw wait status, or -1 on a hang.
    int wait_end() {
        for (std::int64_t deadline = now_ms() + wait_limit_ms; now_ms() < deadline;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                while (drain(0)) {}
                return status;
            }
            drain(20);
        }
        return -1;
    }

    const std::string& screen() const { return screen_; }

private:
    bool drain(int limit_ms) {
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, limit_ms) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the program's side is closed
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    int input_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string screen_;
};

TEST(ProgressSignal, ASignalErasesTheStatusLineAndEndsTheProgramByItself) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        PtyCount run(false);
        ASSERT_TRUE(run.started());
        run.feed("apple\nbanana\n");
        ASSERT_TRUE(run.wait_for(", 2 lines, 2 distinct, ")) << run.screen();
        run.signal_it(signal);
        int status = run.wait_end();
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << run.screen();
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(last_screen_line(run.screen()), "") << run.screen();
        EXPECT_EQ(run.screen().find("distinct line(s)"), std::string::npos) << "no summary: " << run.screen();
    }
}

// The signal may come before the line is ever drawn: the program ends by it with nothing on
// the terminal.
TEST(ProgressSignal, ASignalBeforeTheFirstDrawEndsTheProgramQuietly) {
    PtyCount run(false);
    ASSERT_TRUE(run.started());
    run.signal_it(SIGTERM);
    int status = run.wait_end();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(run.screen(), "");
}

// Started with SIGINT ignored (a background job of a script), the count carries on through it
// and ends with its report as ever.
TEST(ProgressSignal, AnIgnoredInterruptStaysIgnored) {
    PtyCount run(true);
    ASSERT_TRUE(run.started());
    run.feed("apple\n");
    ASSERT_TRUE(run.wait_for(", 1 lines, 1 distinct, ")) << run.screen();
    run.signal_it(SIGINT);
    run.feed("apple\n");
    ASSERT_TRUE(run.wait_for(", 2 lines, 1 distinct, ")) << run.screen();
    run.close_input();
    int status = run.wait_end();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << run.screen();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(run.screen().substr(run.screen().rfind("\r\033[K")),
              "\r\033[Klinetally: 1 distinct line(s) in 2 total line(s)\n");
}

}  // namespace
