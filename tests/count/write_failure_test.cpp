// Standard output that cannot be written: a full device, and a pipe nobody reads while SIGPIPE
// is ignored. The report was never written, so standard error holds the write error alone,
// never a summary that describes the missing report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string binary = LINETALLY_BIN;

struct Outcome {
    std::string err;
    int status = -1;  // -1 when ended by a signal
};

// Runs the program with standard output on `out`, standard input from `input`, SIGPIPE ignored
// and the given thread count; returns what it wrote on standard error.
Outcome run_into(int out, const std::vector<std::string>& args, const std::string& input, const char* threads) {
    int err_pipe[2];
    int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err_pipe[1], 2);
        signal(SIGPIPE, SIG_IGN);  // stays ignored across exec
        unsetenv("DISPLAY");
        setenv("LINETALLY_THREADS", threads, 1);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(in);
    close(err_pipe[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t got; (got = read(err_pipe[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        outcome.err.append(buffer, static_cast<std::size_t>(got));
    }
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    return outcome;
}

class WriteFailure : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/linetally-write-failure-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        small = write("small", "apple\nbanana\napple\n");
        std::string lines;
        for (int i = 0; i < 300000; ++i) lines += "line " + std::to_string(i % 100000) + "\n";
        large = write("large", lines);  // megabytes of input, and rows formatted on several threads
        report = write("report", "      2  apple\n      1  banana\n");
    }
    void TearDown() override {
        for (const std::string& path : written) std::remove(path.c_str());
        rmdir(directory.c_str());
    }
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = directory + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        written.push_back(path);
        return path;
    }
    // Every way of making a report, each from a FILE and from standard input.
    std::vector<std::vector<std::string>> commands() const {
        return {{small},
                {"--logic", "run", "--verbose", small},
                {large},
                {"--sort", "alpha", "-n", "50000", large},
                {"--logic", "merge", report, report},
                {"--logic", "merge"},
                {"--logic", "mock"},
                {}};
    }
    std::string directory, small, large, report;
    std::vector<std::string> written;
};

TEST_F(WriteFailure, AFullDeviceGetsTheWriteErrorAlone) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (const char* threads : {"1", "4"}) {
        for (const auto& args : commands()) {
            const std::string& input = args.size() == 2 && args[1] == "merge" ? report : large;
            Outcome outcome = run_into(full, args, input, threads);
            SCOPED_TRACE(::testing::PrintToString(args) + " threads " + threads);
            EXPECT_EQ(outcome.err, "linetally: write error: No space left on device\n");
            EXPECT_EQ(outcome.status, 1);
        }
    }
    close(full);
}

TEST_F(WriteFailure, AClosedPipeWithSigpipeIgnoredGetsTheWriteErrorAlone) {
    for (const char* threads : {"1", "4"}) {
        for (const auto& args : commands()) {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            close(ends[0]);  // nobody reads: every write fails with EPIPE
            const std::string& input = args.size() == 2 && args[1] == "merge" ? report : large;
            Outcome outcome = run_into(ends[1], args, input, threads);
            close(ends[1]);
            SCOPED_TRACE(::testing::PrintToString(args) + " threads " + threads);
            EXPECT_EQ(outcome.err, "linetally: write error: Broken pipe\n");
            EXPECT_EQ(outcome.status, 1);
        }
    }
}

// The same runs into a device that takes everything still print their summary.
TEST_F(WriteFailure, AWritableOutputKeepsTheSummary) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    Outcome outcome = run_into(null, {large}, small, "4");
    EXPECT_EQ(outcome.err, "linetally: 100000 distinct line(s) in 300000 total line(s)\n");
    EXPECT_EQ(outcome.status, 0);
    outcome = run_into(null, {"--logic", "merge"}, report, "1");
    EXPECT_EQ(outcome.err, "linetally: 2 distinct line(s) in 3 total line(s)\n");
    EXPECT_EQ(outcome.status, 0);
    close(null);
}

}  // namespace
