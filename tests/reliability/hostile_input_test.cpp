// The console program on hostile files, streams and arguments, as a real process: each gets its
// correct report or a clear message with status 1 or 2, never a crash or a silent wrong count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/reliability/model.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// Starts the built program as a child process and compares its exit status, signal, output and
// error text with what the input calls for. Successful counts go through expect_report, which
// works out the right answer from the same bytes with model_report; refusals go through
// expect_failure, which wants exact text. When a file changes during the read no single answer is
// right, so expect_consistent_report checks the report against itself. Tests that need files use
// the Scratch fixture and its temporary directory, while run_on_terminal forks by hand to give the
// child a pseudo-terminal.
const std::string program = LINETALLY_BIN;

// The console road: no display named.
ProcessOptions console(std::string input = "", bool close_stdin = false) {
    ProcessOptions options;
    options.input = std::move(input);
    options.close_stdin = close_stdin;
    options.env["DISPLAY"] = std::nullopt;
    return options;
}

class Scratch : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test builds paths from an
    // empty directory name.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    std::string write_file(const std::string& name, const std::string& bytes) { return temp_.write(name, bytes); }
    TempDir temp_{"linetally-hostile"};
    // Must stay declared after temp_: members are initialised in declaration order, and this one
    // reads temp_.
    const std::string dir_ = temp_.name();
};

// About one byte in five is CR, LF or NUL and the others are spread over all 256 values, so a line
// ends roughly every 14 bytes. The seed is fixed, so a failing input comes back the same on the
// next run.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = rng() % 5 == 0 ? "\r\n\0"[rng() % 3] : static_cast<char>(rng() % 256);
    return bytes;
}

void expect_report(const ProcessResult& result, const std::string& bytes) {
    ModelReport expected = model_report(bytes);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.summary);
}

// Output must be empty as well, so a failure after some rows were printed does not pass.
void expect_failure(const ProcessResult& result, int status, const std::string& err) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
}

// ---- Files of odd content ------------------------------------------------------------------

TEST_F(Scratch, OddContentIsCountedExactly) {
    // NUL runs are built with an explicit length because a plain literal would end at the first
    // NUL. By the model, nul-then-lf is two lines that are both cut to nothing: 1 distinct in 2.
    // In cr-runs only trailing CRs go, leaving "a", "b\rb", an empty line and "\ra": 4 distinct in
    // 4. In high-bytes the last line equals the first once its CR is gone: 3 distinct in 4.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"binary", random_bytes(200000, 7)},
        {"only-cr", std::string(5000, '\r')},
        {"only-lf", std::string(5000, '\n')},
        {"only-nul", std::string(5000, '\0')},
        {"nul-then-lf", std::string(100, '\0') + "\n" + std::string(3, '\0')},
        {"cr-runs", "a\r\r\r\nb\rb\r\n\r\r\n\ra\r"},
        {"high-bytes", "\xc3\xa9\n\xc3\x89\n\xff\xfe\n\xc3\xa9\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        expect_report(run_process(program, {write_file(name, bytes)}), bytes);
    }
}

TEST_F(Scratch, StandardInputOfBinaryBytesIsCountedExactly) {
    std::string bytes = random_bytes(300000, 11);
    expect_report(run_process(program, {}, console(bytes)), bytes);
}

// ---- Files that are not plain, or change ---------------------------------------------------

TEST_F(Scratch, FifoIsReadToItsEnd) {
    std::string path = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "line " + std::to_string(i % 97) + "\n";
    // The writer needs its own thread, since opening a FIFO for writing blocks until a reader has
    // opened it.
    std::thread writer([&] {
        int fd = open(path.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
            // Pieces of 4093 bytes do not line up with line ends, so lines arrive split between
            // reads. A write may take less than asked, hence the advance by n.
            ssize_t n = write(fd, bytes.data() + at, std::min<std::size_t>(4093, bytes.size() - at));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        // Closing the last write end is what gives the program its end of file.
        if (fd >= 0) close(fd);
    });
    ProcessResult result = run_process(program, {path});
    writer.join();
    expect_report(result, bytes);
}

TEST_F(Scratch, FileRemovedAfterOpenIsStillCountedWhole) {
    std::string bytes = random_bytes(100000, 3);
    std::string path = write_file("doomed", bytes);
    // The shell opens the file, removes its name, then the program reads it through the open descriptor.
    ProcessResult result = run_process("/bin/bash", {"-c", "exec 3<\"$1\" && rm \"$1\" && exec \"$2\" /dev/fd/3", "-", path, program});
    // Shows that rm ran; the && chain starts the program only after it.
    EXPECT_FALSE(std::filesystem::exists(path));
    expect_report(result, bytes);
}

// Rows well formed, counts summing to the total the summary gives.
void expect_consistent_report(const ProcessResult& result, unsigned long most_lines) {
    ASSERT_EQ(result.status, 0) << result.err;
    unsigned long sum = 0, distinct = 0;
    std::istringstream rows(result.out);
    for (std::string row; std::getline(rows, row); ++distinct) {
        // Seven columns of count and two blanks; the row of an empty line is exactly these 9
        // characters.
        ASSERT_GE(row.size(), 9u);
        ASSERT_EQ(row.substr(7, 2), "  ") << row;
        sum += std::stoul(row.substr(0, 7));
    }
    unsigned long reported_distinct = 0, reported_total = 0;
    ASSERT_EQ(std::sscanf(result.err.c_str(), "linetally: %lu distinct line(s) in %lu total line(s)", &reported_distinct,
                          &reported_total), 2) << result.err;
    EXPECT_EQ(reported_distinct, distinct);
    EXPECT_EQ(reported_total, sum);
    EXPECT_LE(reported_total, most_lines);
}

TEST_F(Scratch, FileThatGrowsOrShrinksWhileReadGivesAConsistentReport) {
    // What part of the change the program sees depends on timing; the report must hold together
    // whatever it saw.
    std::string line = std::string(60, 'g') + "\n";
    std::string start;
    for (int i = 0; i < 400000; ++i) start += line;
    for (bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grows" : "shrinks");
        std::string path = write_file("changing", start);
        std::thread changer([&] {
            if (grow) {
                std::ofstream more(path, std::ios::binary | std::ios::app);
                for (int i = 0; i < 200000; ++i) more << line;
            } else {
                // Leaves 61 * 1000 + 17 bytes: 1000 whole lines and a 17-byte piece, which may
                // show up as a second distinct line.
                truncate(path.c_str(), static_cast<off_t>(line.size() * 1000 + 17));
            }
        });
        ProcessResult result = run_process(program, {path});
        // Joined before the next round writes the file anew. The bound below is 400000 lines plus
        // 200000 appended, with one to spare.
        changer.join();
        expect_consistent_report(result, 600001);
    }
}

TEST_F(Scratch, UnreadableAndMissingPathsFailWithTheSystemsText) {
    std::string secret = write_file("secret", "a\n");
    chmod(secret.c_str(), 0);
    std::filesystem::create_directory(dir_ + "/sub");
    // As root the permission bits do not stop a read, so the unreadable case runs as nobody.
    std::vector<std::string> unreadable = {secret};
    std::string runner = program;
    if (geteuid() == 0) {
        // Lets the other user pass through the directory, so the refusal comes from the file's own
        // mode.
        chmod(dir_.c_str(), 0755);
        runner = "/usr/bin/setpriv";
        unreadable = {"--reuid=65534", "--regid=65534", "--clear-groups", program, secret};
    }
    expect_failure(run_process(runner, unreadable), 1, "linetally: Permission denied\n");
    expect_failure(run_process(program, {dir_ + "/sub"}), 1, "linetally: Is a directory\n");
    expect_failure(run_process(program, {dir_ + "/none"}), 1, "linetally: No such file or directory\n");
    expect_failure(run_process(program, {dir_ + "/" + std::string(5000, 'n')}), 1, "linetally: File name too long\n");
}

// ---- Standard input that is closed or a terminal ---------------------------------------------

TEST(StandardInput, ClosedIsAReadErrorNotAnEmptyCount) {
    expect_failure(run_process(program, {}, console("", true)), 1, "linetally: Bad file descriptor\n");
}

// Runs the program with a pseudo-terminal as standard input and types `typed` into it.
ProcessResult run_on_terminal(const std::string& typed) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
    // ptsname returns a static buffer, so the name is copied at once.
    std::string slave_name = ptsname(master);
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so the slave opened next can become it.
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);
        dup2(slave, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        unsetenv("DISPLAY");
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's copies of the write ends must go, or the read loops below would never see end
    // of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    usleep(100000);
    // The terminal echoes typed characters to the master, not to the pipes, so they do not mix
    // with the report.
    for (char c : typed) {
        if (write(master, &c, 1) != 1) break;
    }
    ProcessResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<std::size_t>(n));
    for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) result.err.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    close(out_pipe[0]);
    close(err_pipe[0]);
    // Kept open until the child has been reaped, as closing the master hangs up the terminal.
    close(master);
    return result;
}

TEST(StandardInput, TerminalIsReadUntilEndOfFile) {
    // Ctrl-D at the start of a line ends the input.
    expect_report(run_on_terminal("b\na\nb\n\x04"), "b\na\nb\n");
}

// ---- Hostile arguments -------------------------------------------------------------------

TEST(Arguments, InvalidUtf8AndVeryLongArgumentsGetExactMessages) {
    // Linux limits one argument to 131072 bytes with its closing NUL; even "--theme=" plus this
    // name, 131008 bytes, still fits.
    const std::string long_name(131000, 'q');
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    };
    // Bad options end with status 2 and bad paths with 1. The -n case succeeds: the long word is
    // taken as its value and /dev/null is counted, giving no rows.
    const std::vector<Case> cases = {
        {{"-\xff\xfe"}, 2, "linetally: unknown option -\xff\xfe\n"},
        {{"--logic", "run", "--\xc3"}, 2, "linetally: unknown option --\xc3\n"},
        {{"--\xff"}, 2, "error: unknown option --\xff\nusage: linetally"},
        {{"\xff\xfe.txt"}, 1, "linetally: No such file or directory\n"},
        {{long_name}, 1, "linetally: File name too long\n"},
        {{"-" + long_name}, 2, "linetally: unknown option -" + long_name + "\n"},
        {{"--theme=" + long_name}, 2, "error: unknown theme '" + long_name + "'\n"},
        {{"-n", long_name, "/dev/null"}, 0, "linetally: 0 distinct line(s) in 0 total line(s)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0].substr(0, 40));
        ProcessResult result = run_process(program, c.args, console());
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.out, "");
        // Only the start is compared, because usage text may follow the message.
        EXPECT_EQ(result.err.substr(0, c.err_start.size()), c.err_start);
    }
}

}  // namespace
