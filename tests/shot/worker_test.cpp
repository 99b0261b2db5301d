// The screenshot worker in a real process on a real X server: the capture after the settle
// time, its messages and exit status, the signals while it waits and its retirement.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/shot/png_reader.h"
#include "tests/shot/private_x.h"
#include "tests/shot/x_window.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the fixture program as a separate process and judges the worker from outside, by exit
// status, signal, output text and the file on disk. The capture and failure cases go through
// run_fixture, which returns after the process has ended. The signal and retirement cases need a
// process that is still running, so start_fixture returns as soon as "ready" arrives and
// wait_for_status later reaps the child and closes its pipe.
class Worker : public ::testing::Test {
protected:
    // An empty name means that no directory could be made. Going on would turn the paths into ones
    // directly under the root, such as "/out/shot.png".
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    ProcessResult run_fixture(const std::string& mode, const std::string& path, int verbosity) {
        return run_process(WORKER_FIXTURE, {mode, path, std::to_string(verbosity)});
    }
    TempDir temp{"lt-worker-test"};
    // Initialised from temp, so it has to stay declared after it: members are built in declaration
    // order.
    const std::string dir = temp.name();
};

// ---- Capture after the settle time ----

TEST_F(Worker, WritesTheWindowAndReportsItUnlessQuiet) {
    struct Case {
        int verbosity;
        bool announced;
    };
    for (const Case c : {Case{0, true}, Case{1, true}, Case{-1, false}}) {
        SCOPED_TRACE("verbosity " + std::to_string(c.verbosity));
        // Nothing here makes the "out" directory, so the first pass succeeds only if the capture
        // creates it.
        std::string path = dir + "/out/shot.png";
        ProcessResult result = run_fixture("paint", path, c.verbosity);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "ready\n");
        EXPECT_EQ(result.err, c.announced ? "screenshot written to " + path + "\n" : "");
        DecodedPng decoded = decode_png_file(path);
        ASSERT_TRUE(decoded.ok) << decoded.message;
        EXPECT_EQ(decoded.width, 96u);
        EXPECT_EQ(decoded.height, 64u);
        // values_to_rgb keeps the low 8 bits of a channel, so red wraps from x = 64 on: x = 95
        // gives 380, stored as 124.
        EXPECT_TRUE(decoded.rgb == values_to_rgb(pattern_values(96, 64))) << "pixels differ";
        // Without this a later pass that wrote nothing would still decode the picture of the pass
        // before.
        fs::remove(path);
    }
}

TEST_F(Worker, AFailedCaptureIsReportedWithStatus1) {
    // A regular file cannot serve as a directory, which makes any path below "plain" impossible to
    // create.
    std::ofstream(dir + "/plain") << "x";
    struct Case {
        const char* mode;
        std::string path;
        std::string message;
    };
    // The failures strike at different stages: the picture itself is refused, the file cannot be
    // opened, and /dev/full opens but fails every write for lack of space.
    const Case cases[] = {
        {"black", dir + "/black.png", "screenshot is solid black after retries"},
        {"paint", dir + "/plain/a.png", "cannot write screenshot " + dir + "/plain/a.png"},
        {"paint", "/dev/full", "cannot write screenshot /dev/full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ProcessResult result = run_fixture(c.mode, c.path, 0);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "error: " + c.message + "\n");
    }
    EXPECT_FALSE(fs::exists(dir + "/black.png"));
    EXPECT_FALSE(fs::exists(dir + "/plain/a.png"));
}

// ---- Signals and retirement ----

struct Started {
    // Stays -1 when no pipe could be made, which the callers catch with ASSERT_GT.
    pid_t pid = -1;
    // The read end of the child's output, owned by the caller until wait_for_status closes it.
    int out = -1;
};

// Starts the fixture and returns once it has said "ready" (worker running, window painted).
Started start_fixture(const std::vector<std::string>& args) {
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        std::vector<char*> argv{const_cast<char*>(WORKER_FIXTURE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(WORKER_FIXTURE, argv.data());
        // _exit skips the exit handlers and stdio buffers that the fork copied from the test
        // process.
        _exit(127);
    }
    // With this copy left open, read would never report end of file and the loop below would hang
    // on a child that dies before "ready".
    close(out_pipe[1]);
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && read(out_pipe[0], &c, 1) == 1) said += c;
    EXPECT_EQ(said, "ready\n");
    return {pid, out_pipe[0]};
}

int wait_for_status(const Started& started) {
    int status = 0;
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {}
    close(started.out);
    // A death by signal maps to 128 plus its number, so SIGTERM (15) gives 143 and cannot pass for
    // the expected status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Worker, SigtermAndSigintWhileWaitingEndTheProcessAtOnceWithStatus0) {
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        std::string path = dir + "/never.png";
        Started started = start_fixture({"paint", path, "0"});
        ASSERT_GT(started.pid, 0);
        auto sent = Clock::now();
        kill(started.pid, signal_number);
        EXPECT_EQ(wait_for_status(started), 0);
        // Woken by the signal, not by the end of the 2-second settle time.
        EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(1000));
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(Worker, ARetiredWorkerNeverCaptures) {
    std::string path = dir + "/retired.png";
    Started started = start_fixture({"retire", path, "0"});
    ASSERT_GT(started.pid, 0);
    // 3 is the fixture's own status after its 3-second sleep. A worker still active would have
    // ended the process earlier with a status of its own.
    EXPECT_EQ(wait_for_status(started), 3);
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
