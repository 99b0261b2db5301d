/*
 * Forks, ties the child's standard streams to three pipes, starts the program with execv and
 * gathers both outputs in one poll loop until each has ended, then reaps the child. Reading both
 * outputs in the same loop matters because a child that fills one pipe would otherwise stall while
 * the parent waited on the other. The path is used as given, without a PATH search, and the
 * environment is inherited apart from the requested changes.
 */
#pragma once
// Runs a program as a real process: given arguments, environment changes and standard input;
// returns what it wrote on standard output and standard error, and how it ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The defaults, status -1 with signal 0, come back unchanged when the pipes cannot be made; no
// real ending of a child yields that pair.
struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;   // exit status, or -1 when killed by a signal
    int signal = 0;    // the signal that ended it, if any
};

struct ProcessOptions {
    // When empty, the child still has an open standard input that is at end of file, unlike with
    // close_stdin.
    std::string input;                                      // written to standard input
    bool close_stdin = false;                               // start with standard input closed
    std::map<std::string, std::optional<std::string>> env;  // value = set, nullopt = unset
    std::string working_directory;                          // empty = inherit
};

inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const ProcessOptions& options = {}) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec removes the child's spare copies. If it kept the write end of its own input,
    // it would never see the end of it. The dup2 copies on 0, 1 and 2 do not carry the flag.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) return {};
    pid_t pid = fork();
    if (pid == 0) {
        if (options.close_stdin) close(0); else dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (const auto& [name, value] : options.env) {
            if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
        }
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // A failed exec, like a failed chdir, reaches the caller as an ordinary exit status 127.
        _exit(127);
    }
    close(in_pipe[0]);
    // While the parent held a write end, the matching read would never return 0 and the loop would
    // not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child may exit without reading its input; write then fails with EPIPE instead of killing
    // the caller. The setting stays in force for the whole process after the return.
    signal(SIGPIPE, SIG_IGN);

    ProcessResult result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    if (options.input.empty()) { close(in_fd); in_fd = -1; }
    struct pollfd fds[3];
    bool out_open = true, err_open = true;
    char buffer[65536];
    while (out_open || err_open) {
        int n = 0;
        // The slots are packed anew each round, so a stream's index changes: once standard output
        // has ended, standard error moves to slot 0. -1 marks a stream not polled.
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_i = n++; }
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) { if (errno == EINTR) continue; break; }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // Closing gives the child its end of input, and a failed write gives up on the rest.
            if (w <= 0 || written == options.input.size()) { close(in_fd); in_fd = -1; }
        }
        // Any event counts, a hang-up too: read then delivers what is left and returns 0 at the
        // end.
        if (out_i >= 0 && fds[out_i].revents) {
            ssize_t r = read(out_pipe[0], buffer, sizeof buffer);
            if (r > 0) result.out.append(buffer, static_cast<std::size_t>(r)); else out_open = false;
        }
        if (err_i >= 0 && fds[err_i].revents) {
            ssize_t r = read(err_pipe[0], buffer, sizeof buffer);
            if (r > 0) result.err.append(buffer, static_cast<std::size_t>(r)); else err_open = false;
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}
