// The console's status line through the real program: standard error on a pseudo-terminal, the
// input fed slowly through a pipe, and what the screen ends with; and the same runs where
// standard error is a file, switched off, or the input is typed on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string binary = LINETALLY_BIN;
const std::string rows = "      3  apple\n      2  banana\n      1  Apple\n";
const std::string summary = "linetally: 3 distinct line(s) in 6 total line(s)\n";
constexpr const char* erase = "\r\033[K";

// Generous: a hang fails the test instead of blocking it.
constexpr int wait_limit_ms = 20000;

std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// One pseudo-terminal: the master stays here, the slave goes to the program.
struct Terminal {
    int master = -1;
    int slave = -1;

    bool open(bool raw, int columns) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return false;
        termios modes{};
        tcgetattr(slave, &modes);
        if (raw) cfmakeraw(&modes);  // the bytes exactly as written, no CR added before LF
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(slave, TCSANOW, &modes);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(slave, TIOCSWINSZ, &size);
        return true;
    }
    void close_slave() {
        if (slave >= 0) close(slave);
        slave = -1;
    }
    ~Terminal() {
        close_slave();
        if (master >= 0) close(master);
    }
};

enum class ErrorTo { terminal, file };
enum class InputFrom { pipe, terminal };

struct RunSetup {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    ErrorTo error_to = ErrorTo::terminal;
    InputFrom input_from = InputFrom::pipe;
    int columns = 200;
};

// The program running with its standard output in a file, standard error on a terminal or in a
// file, and its input fed by the test.
class SlowConsole {
public:
    explicit SlowConsole(const RunSetup& setup) : setup_(setup) {
        char pattern[] = "/tmp/linetally-progress-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        directory_ = pattern;
        int out_fd = ::open((directory_ + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        int err_fd = -1;
        if (setup.error_to == ErrorTo::terminal) {
            if (!error_terminal_.open(true, setup.columns)) return;
            err_fd = error_terminal_.slave;
        } else {
            err_fd = ::open((directory_ + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        }
        int input_ends[2] = {-1, -1};
        int in_fd = -1;
        if (setup.input_from == InputFrom::pipe) {
            if (pipe2(input_ends, O_CLOEXEC) != 0) return;
            in_fd = input_ends[0];
            input_ = input_ends[1];
        } else {
            if (!input_terminal_.open(false, setup.columns)) return;
            in_fd = input_terminal_.slave;
            input_ = input_terminal_.master;
        }
        signal(SIGPIPE, SIG_IGN);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in_fd, 0);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            unsetenv("DISPLAY");  // never the window
            unsetenv("LINETALLY_PROGRESS");
            for (const auto& [name, value] : setup.env) {
                if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
            }
            std::vector<char*> argv{const_cast<char*>(binary.c_str())};
            for (const std::string& a : setup.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(out_fd);
        if (setup.error_to == ErrorTo::terminal) error_terminal_.close_slave();
        else close(err_fd);
        if (setup.input_from == InputFrom::pipe) close(input_ends[0]);
    }
    ~SlowConsole() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (setup_.input_from == InputFrom::pipe && input_ >= 0) close(input_);
        std::remove((directory_ + "/out").c_str());
        std::remove((directory_ + "/err").c_str());
        rmdir(directory_.c_str());
    }
    SlowConsole(const SlowConsole&) = delete;
    SlowConsole& operator=(const SlowConsole&) = delete;

    bool started() const { return pid_ > 0; }

    void feed(const std::string& bytes) {
        ASSERT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Waits until the program has read everything fed so far: its count is running then.
    bool wait_consumed() {
        int reader = setup_.input_from == InputFrom::pipe ? input_ : input_terminal_.slave;
        std::int64_t deadline = now_ms() + wait_limit_ms;
        while (now_ms() < deadline) {
            int pending = 0;
            if (ioctl(reader, FIONREAD, &pending) == 0 && pending == 0) return true;
            drain(20);
        }
        return false;
    }

    // Waits until the terminal has shown `text` after byte `from`.
    bool wait_err(const std::string& text, std::size_t from = 0) {
        std::int64_t deadline = now_ms() + wait_limit_ms;
        while (err_.find(text, from) == std::string::npos) {
            if (now_ms() >= deadline) return false;
            drain(50);
        }
        return true;
    }

    // Keeps the count running for a second: past the half second after which it would show.
    void pause_a_second() {
        std::int64_t until = now_ms() + 1000;
        while (now_ms() < until) drain(50);
    }

    // Ends the input, waits for the program and gathers both streams; the exit status.
    int finish() {
        if (setup_.input_from == InputFrom::pipe) {
            close(input_);
            input_ = -1;
        } else {
            feed("\x04");  // end of input on a terminal
        }
        std::int64_t deadline = now_ms() + wait_limit_ms;
        int status = 0;
        while (now_ms() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                break;
            }
            drain(20);
        }
        if (!exited_) return -1;
        while (drain(0)) {}
        out_ = read_file(directory_ + "/out");
        if (setup_.error_to == ErrorTo::file) err_ = read_file(directory_ + "/err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Reads what the terminal has; false when nothing came.
    bool drain(int limit_ms) {
        if (setup_.error_to != ErrorTo::terminal) {
            if (limit_ms > 0) usleep(static_cast<useconds_t>(limit_ms) * 1000);
            return false;
        }
        pollfd ready{error_terminal_.master, POLLIN, 0};
        if (poll(&ready, 1, limit_ms) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(error_terminal_.master, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the program has closed its side
        err_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    RunSetup setup_;
    std::string directory_;
    Terminal error_terminal_, input_terminal_;
    int input_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string out_, err_;
};

// The status lines drawn before the final erase; fails when anything else is in between.
std::vector<std::string> drawn_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t last_erase = err.rfind(erase);
    if (last_erase == std::string::npos) return lines;
    std::size_t at = 0;
    while (at < last_erase) {
        EXPECT_EQ(err.compare(at, 1, "\r"), 0) << "at " << at << " of " << err;
        std::size_t end = err.find("\033[K", at);
        EXPECT_NE(end, std::string::npos);
        if (end == std::string::npos) break;
        lines.push_back(err.substr(at + 1, end - at - 1));
        at = end + 3;
    }
    EXPECT_EQ(at, last_erase) << err;
    return lines;
}

// The six-line sample, fed in three steps: the second and third wait until the terminal shows
// the lines of the step before in its status line.
void feed_slowly_and_watch(SlowConsole& run) {
    run.feed("apple\n");
    ASSERT_TRUE(run.wait_err(", 1 lines, 1 distinct, ")) << run.err();
    std::size_t seen = run.err().size();
    run.feed("banana\napple\n");
    ASSERT_TRUE(run.wait_err(", 3 lines, 2 distinct, ", seen)) << run.err();
    run.feed("Apple\nbanana\napple\n");
    ASSERT_TRUE(run.wait_err(", 6 lines, 3 distinct, ", seen)) << run.err();
}

TEST(ConsoleProgress, ASlowPipeShowsProgressOnTheTerminalAndEndsWithTodaysReport) {
    struct Case { std::vector<std::string> args; std::optional<std::string> setting; };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--logic", "run"}, std::nullopt},
        {{}, "1"},  // only "0" switches it off
    };
    for (const Case& c : cases) {
        RunSetup setup;
        setup.args = c.args;
        if (c.setting) setup.env["LINETALLY_PROGRESS"] = c.setting;
        SlowConsole run(setup);
        ASSERT_TRUE(run.started());
        feed_slowly_and_watch(run);
        ASSERT_EQ(run.finish(), 0);
        EXPECT_EQ(run.out(), rows);
        // Every draw is one line in place, the last one is erased, and then today's summary.
        std::vector<std::string> lines = drawn_lines(run.err());
        ASSERT_GE(lines.size(), 3u) << run.err();
        for (const std::string& line : lines) {
            EXPECT_EQ(line.rfind("linetally: ", 0), 0u) << line;
            EXPECT_NE(line.find(" B/s"), std::string::npos) << line;
            EXPECT_EQ(line.find(" of "), std::string::npos) << "a pipe has no total: " << line;
            EXPECT_EQ(line.find(" left"), std::string::npos) << line;
        }
        EXPECT_EQ(run.err().substr(run.err().rfind(erase)), erase + summary);
    }
}

// Standard error on a file, progress switched off, or the input typed on a terminal: the same
// slow count writes today's bytes exactly, although it runs well past half a second.
TEST(ConsoleProgress, WithoutATerminalOrWhenSwitchedOffTheBytesAreTodays) {
    struct Case {
        const char* name;
        RunSetup setup;
    };
    std::vector<Case> cases;
    cases.push_back({"standard error on a file", {}});
    cases.back().setup.error_to = ErrorTo::file;
    cases.push_back({"logic run, standard error on a file", {}});
    cases.back().setup.args = {"--logic", "run"};
    cases.back().setup.error_to = ErrorTo::file;
    cases.push_back({"LINETALLY_PROGRESS=0", {}});
    cases.back().setup.env["LINETALLY_PROGRESS"] = "0";
    cases.push_back({"input typed on a terminal", {}});
    cases.back().setup.input_from = InputFrom::terminal;
    for (const Case& c : cases) {
        SlowConsole run(c.setup);
        ASSERT_TRUE(run.started()) << c.name;
        run.feed("apple\nbanana\napple\n");
        ASSERT_TRUE(run.wait_consumed()) << c.name;
        run.pause_a_second();
        run.feed("Apple\nbanana\napple\n");
        ASSERT_TRUE(run.wait_consumed()) << c.name;
        ASSERT_EQ(run.finish(), 0) << c.name;
        EXPECT_EQ(run.out(), rows) << c.name;
        EXPECT_EQ(run.err(), summary) << c.name;
    }
}

TEST(ConsoleProgress, ACountWithinHalfASecondShowsNothing) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--logic", "run"}}) {
        RunSetup setup;
        setup.args = args;
        SlowConsole run(setup);
        ASSERT_TRUE(run.started());
        run.feed("apple\nbanana\napple\nApple\nbanana\napple\n");
        ASSERT_EQ(run.finish(), 0);
        EXPECT_EQ(run.out(), rows);
        EXPECT_EQ(run.err(), summary);
    }
}

TEST(ConsoleProgress, TheLineIsCutToTheTerminalsWidth) {
    RunSetup setup;
    setup.columns = 30;
    SlowConsole run(setup);
    ASSERT_TRUE(run.started());
    run.feed("apple\n");
    ASSERT_TRUE(run.wait_err("linetally: ")) << run.err();
    ASSERT_EQ(run.finish(), 0);
    std::vector<std::string> lines = drawn_lines(run.err());
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line, "linetally: 6 B, 1 lines, 1 di");
    EXPECT_EQ(run.err().substr(run.err().rfind(erase)), erase + std::string("linetally: 1 distinct line(s) in 1 total line(s)\n"));
}

}  // namespace
