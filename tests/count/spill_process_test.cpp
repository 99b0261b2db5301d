// The real program past its memory budget (LINETALLY_MEMORY, or ulimit -v): the bytes of the
// count in memory on one thread, through a FILE, a pipe, redirected standard input and standard
// input at an offset, at every thread count; a full temporary file system; and no temporary file
// left after a normal end, an error, SIGINT, SIGTERM or SIGKILL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

const std::string binary = LINETALLY_BIN;

// About 3 MB: repeated words in random case, unique lines, empty and CR-ended lines.
std::string seeded_input() {
    // A fixed seed makes the input the same on each call, so tests can compare separate runs of
    // the program on it.
    std::mt19937 random(24);
    std::string input;
    while (input.size() < (3u << 20)) {
        auto kind = random() % 10;
        std::string word = "Word" + std::to_string(random() % 20000);
        if (kind < 5) {
            for (char& c : word) {
                // A capital turns small one time in two and a small letter turns capital one time
                // in three; digits stay. "Word12" can thus also appear as "wORd12", which only
                // `--ignore-case` counts as the same line.
                if (random() % 2 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                else if (random() % 3 == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            input += word;
        } else if (kind < 9) {
            input += "unique " + std::to_string(random());
        }
        // Kind 9 has added no text, so its line is a lone CR before the newline.
        input += kind == 9 ? "\r\n" : "\n";
    }
    // The final line has no newline and still has to be counted.
    return input + "last";
}

class SpillProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/linetally-spill-process-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // A directory of its own for TMPDIR, apart from the inputs and reports that tests put in
        // `root_`, so that any entry found in it is a leftover of the program.
        temporary_ = root_ + "/tmp";
        fs::create_directory(temporary_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // An empty `memory` means no budget is set. With one thread, that is the run the tests take as
    // the expected result.
    ProcessOptions environment(const std::string& threads, const std::string& memory, std::string input = "") {
        ProcessOptions options;
        options.input = std::move(input);
        options.env["DISPLAY"] = std::nullopt;
        options.env["LINETALLY_THREADS"] = threads;
        options.env["TMPDIR"] = temporary_;
        if (memory.empty()) options.env["LINETALLY_MEMORY"] = std::nullopt;
        else options.env["LINETALLY_MEMORY"] = memory;
        return options;
    }

    std::string write_input(const std::string& name, const std::string& bytes) {
        std::string path = root_ + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return path;
    }

    // Sees names only. A file that is unlinked but still open does not count here, which is why
    // `files_open_in` looks at descriptors instead.
    bool temporary_is_empty() { return fs::is_empty(temporary_); }

    std::string root_, temporary_;
};

void expect_same(const ProcessResult& got, const ProcessResult& want) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.err, want.err);
    EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes of rows, not " << want.out.size();
}

TEST_F(SpillProcess, EveryBudgetThreadCountAndWayInPrintsWhatOneThreadPrintsInMemory) {
    const std::string input = seeded_input();
    const std::string path = write_input("input", input);
    // Chosen without regard to line ends, so the count may begin in the middle of a line.
    const std::string skip = std::to_string(input.size() / 2 + 3);
    const std::string redirected = "exec \"$0\" \"$@\" < \"$1\"";
    // `$0` is the program, `$1` the bytes to skip and `$2` the input. `head` and the program share
    // one open file, so the program starts reading where `head` stopped. `shift 2` drops the
    // number and the path, leaving only the options, so the program must use standard input.
    const std::string from_offset = "{ head -c \"$1\" > /dev/null; shift 2; exec \"$0\" \"$@\"; } < \"$2\"";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--ignore-case"}, {"--sort", "alpha", "--min-count", "2"}, {"-n", "20"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> with_path = options;
        with_path.push_back(path);
        ProcessResult whole = run_process(binary, with_path, environment("1", ""));
        std::vector<std::string> tail_args{"-c", from_offset, binary, skip, path};
        tail_args.insert(tail_args.end(), options.begin(), options.end());
        // The tail holds fewer lines than the whole file, so it needs an expected result of its
        // own.
        ProcessResult tail = run_process("/bin/sh", tail_args, environment("1", ""));
        // Checked before comparing: otherwise a program that failed the same way in every run
        // would pass.
        ASSERT_EQ(whole.status, 0) << whole.err;
        ASSERT_EQ(tail.status, 0) << tail.err;
        for (const std::string memory : {"1", "300K"}) {
            for (const std::string threads : {"1", "2", "3", "8"}) {
                SCOPED_TRACE("LINETALLY_MEMORY=" + memory + ", " + threads + " threads");
                expect_same(run_process(binary, with_path, environment(threads, memory)), whole);
                // No path is given here; the bytes come through `environment`'s input, and the
                // rows must match those for the named file.
                std::vector<std::string> pipe_args{"--logic", "run"};
                pipe_args.insert(pipe_args.end(), options.begin(), options.end());
                expect_same(run_process(binary, pipe_args, environment(threads, memory, input)), whole);
                std::vector<std::string> shell{"-c", redirected, binary, path};
                shell.insert(shell.end(), options.begin(), options.end());
                expect_same(run_process("/bin/sh", shell, environment(threads, memory)), whole);
                expect_same(run_process("/bin/sh", tail_args, environment(threads, memory)), tail);
                // Looked at after all four ways in, each of which has ended by now.
                EXPECT_TRUE(temporary_is_empty());
            }
        }
    }
}

// Hundreds of thousands of rows read back are printed in parts merged on several threads, cut
// where -n and --min-count cut them: what one thread prints in memory.
TEST_F(SpillProcess, ManyRowsPrintedInPartsAreWhatOneThreadPrintsInMemory) {
    std::mt19937 random(7);
    std::string input;
    for (int i = 0; i < 1500000; ++i) {
        std::uint64_t key = random() % 700000;
        // Squaring makes keys meet: 1000 and 699000 both become 300000. The square reaches about
        // 4.9e11, so `key` has to be 64 bits wide.
        key = key * key % 700000;  // some keys many times, most once or never
        // The spelling depends on the key alone (300000 is divisible by 3, so it is always "key
        // 300000"), so ignoring case changes the order or spelling of rows but never joins two of
        // them.
        input += (key % 3 ? "Key " : "key ") + std::to_string(key) + "\n";
    }
    const std::string path = write_input("input", input);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--sort", "alpha"}, {"-n", "300000"}, {"--min-count", "2"},
          {"--ignore-case", "--sort", "alpha", "-n", "123457"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> with_path = options;
        with_path.push_back(path);
        ProcessResult want = run_process(binary, with_path, environment("1", ""));
        ASSERT_EQ(want.status, 0) << want.err;
        for (const std::string threads : {"3", "8"}) {
            SCOPED_TRACE(threads + " threads");
            // The lines come to about 16 MB, twice the budget.
            expect_same(run_process(binary, with_path, environment(threads, "8M")), want);
        }
    }
}

TEST_F(SpillProcess, MergingPastTheBudgetPrintsWhatOneThreadPrintsInMemory) {
    const std::string source = write_input("input", seeded_input());
    // Counted with case kept, so the report lists spellings of one word as separate rows, which
    // the merge with `--ignore-case` then has to join.
    ProcessResult counted = run_process(binary, {source}, environment("1", ""));
    const std::string report = write_input("report", counted.out);
    // Naming the report twice doubles each count, so every row has something to be added to.
    std::vector<std::string> merge{"--logic", "merge", "--ignore-case", report, report};
    ProcessResult want = run_process(binary, merge, environment("1", ""));
    ASSERT_EQ(want.status, 0) << want.err;
    for (const std::string threads : {"1", "3", "8"}) {
        SCOPED_TRACE(threads + " threads");
        expect_same(run_process(binary, merge, environment(threads, "1")), want);
        // The two reports joined end to end on standard input must give the same rows as the two
        // named files.
        expect_same(run_process(binary, {"--logic", "merge", "--ignore-case"},
                                environment(threads, "64K", counted.out + counted.out)),
                    want);
    }
}

// A temporary file system of 256 KB, in a mount namespace of the program's own.
TEST_F(SpillProcess, AFullTemporaryFileSystemIsNamedWithStatusOneAndNoRows) {
    // `-r` maps the user to root in a new user namespace and `-m` gives a mount namespace, which
    // together allow the mount below. Where a trial run fails, the whole test is skipped, the
    // missing directory case included.
    if (run_process("/usr/bin/unshare", {"-rm", "true"}).status != 0) GTEST_SKIP() << "no mount namespace here";
    const std::string path = write_input("input", seeded_input());
    // The mount covers TMPDIR only inside the namespace and goes away with it. `&&` keeps the
    // program from running on the ordinary directory if mounting fails.
    const std::string mounted = "mount -t tmpfs -o size=256k tmpfs \"$TMPDIR\" && exec \"$0\" \"$@\"";
    for (const std::string threads : {"1", "8"}) {
        ProcessResult r = run_process("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", mounted, binary, path},
                                      environment(threads, "1"));
        EXPECT_EQ(r.status, 1);
        // Not even the first rows may appear: a reader of the output must not take part of a
        // report for all of it.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "linetally: cannot write temporary data in " + temporary_ + ": No space left on device\n");
    }
    // The lambda is called on the spot to change one variable of the usual environment. The
    // directory is never created, so opening a file fails, where the cases above run out of space.
    ProcessResult missing = run_process(binary, {path}, [&] {
        ProcessOptions options = environment("3", "1");
        options.env["TMPDIR"] = root_ + "/missing";
        return options;
    }());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "linetally: cannot write temporary data in " + root_ + "/missing: No such file or directory\n");
}

// ---- What is left after the program ends -------------------------------------------------

// The program counting a pipe that this test feeds and keeps open.
struct RunningCount {
    pid_t pid = -1;
    // The write end of the program's standard input. While it is open the program sees no end of
    // input, so it cannot finish the count on its own.
    int input = -1;
};

RunningCount start_count(const std::string& temporary) {
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    RunningCount running;
    running.pid = fork();
    if (running.pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        // If the child kept this write end, it would wait on its own pipe and never see the end of
        // input after the test closes the other one.
        close(in[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("TMPDIR", temporary.c_str(), 1);
        setenv("LINETALLY_MEMORY", "1", 1);
        setenv("LINETALLY_THREADS", "3", 1);
        unsetenv("DISPLAY");
        execl(binary.c_str(), binary.c_str(), "--logic", "run", static_cast<char*>(nullptr));
        // Reached only if `execl` fails. `_exit` skips the exit handlers and buffered output
        // copied from the test process, and 127 fails the status check of the caller.
        _exit(127);
    }
    // With the test's read end closed, a write after the program has died fails instead of filling
    // the pipe and blocking.
    close(in[0]);
    running.input = in[1];
    return running;
}

// Descriptors of the process that lead into the directory: its temporary files.
std::size_t files_open_in(pid_t pid, const std::string& directory) {
    std::size_t open = 0;
    std::error_code error;
    // The process may end or close a descriptor during the scan. Opening the directory then yields
    // an empty range, and a link that cannot be read is passed over.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        fs::path target = fs::read_symlink(fd.path(), error);
        // The link of an unlinked file still begins with its old directory, so it is counted. The
        // slash keeps a neighbour such as "/tmp/x/tmp2" from matching "/tmp/x/tmp".
        if (!error && target.string().rfind(directory + "/", 0) == 0) ++open;
    }
    return open;
}

TEST_F(SpillProcess, NoTemporaryFileIsLeftAfterAnyEnd) {
    // If the program dies early, the write below then returns an error and fails the test, where
    // SIGPIPE would kill the whole test process.
    signal(SIGPIPE, SIG_IGN);
    const std::string input = seeded_input();
    // 0 stands for no signal: the program ends normally when its input is closed.
    for (int ending : {0, SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE("signal " + std::to_string(ending));
        RunningCount running = start_count(temporary_);
        // Feed it until it has written data out, then end it with the signal, or close its input.
        std::size_t fed = 0;
        // Stops at the first temporary file seen open. The input is 49 pieces of at most 64 KB, so
        // the break on an empty piece comes long before 2000 rounds.
        for (int rounds = 0; rounds < 2000 && files_open_in(running.pid, temporary_) == 0; ++rounds) {
            std::size_t piece = std::min<std::size_t>(input.size() - fed, 64 << 10);
            if (piece == 0) break;
            // A blocking pipe takes the whole piece or the write fails, so a short count means the
            // program has gone.
            ASSERT_EQ(write(running.input, input.data() + fed, piece), static_cast<ssize_t>(piece));
            fed += piece;
            // Gives the program time to read the piece and write data out before its descriptors
            // are looked at again.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GT(files_open_in(running.pid, temporary_), 0u) << "nothing was written out";
        // The files are open and yet have no name in the directory. That is what makes SIGKILL
        // leave nothing behind, since no handler can run then.
        EXPECT_TRUE(temporary_is_empty());
        // Sent before the input is closed, so the program is still waiting for data and cannot
        // have ended normally first.
        if (ending) kill(running.pid, ending);
        close(running.input);
        int status = 0;
        // The directory and the status mean something only once the process has ended, so it is
        // reaped before either is checked.
        ASSERT_EQ(waitpid(running.pid, &status, 0), running.pid);
        // The program must die of the signal itself; catching it and exiting with a status of its
        // own would fail here.
        if (ending) EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending);
        else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(temporary_is_empty());
    }
    // An error: rows that cannot be written (a full standard output) end with status 1.
    const std::string path = write_input("input", input);
    // Writes to `/dev/full` fail as on a full disk, so the error comes when rows are printed,
    // after the count has used its temporary files.
    ProcessResult error = run_process("/bin/sh", {"-c", "exec \"$0\" \"$1\" > /dev/full", binary, path},
                                      environment("3", "1"));
    EXPECT_EQ(error.status, 1);
    EXPECT_TRUE(temporary_is_empty());
}

}  // namespace
