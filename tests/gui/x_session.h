/*
 * Starts an X server, runs a program with both output streams captured, and drives its window over
 * a separate X connection. The three classes share no state: a test passes the name from XServer
 * to Driver and, typically as DISPLAY, into the environment of Child, so the server has to start
 * first. Driver calls return once the server has processed the request, which says nothing about
 * the program's reaction; that is awaited through Child, whose text grows only inside its wait
 * functions. Setup failures do not throw but show as an empty name, a pid of -1 or a null display.
 */
#pragma once
// Test support for the window: a private Xvfb server per test process, the real program as a
// running child whose output can be awaited line by line, and real input through XTest.
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace xtest {

inline int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds: 12 s and 345678901 ns give 12345. The monotonic clock keeps deadlines
    // right when the system time is changed.
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Generous limit for anything awaited: a hang fails the test instead of blocking CI.
inline constexpr int wait_limit_ms = 20000;

// ---- a private X server ----------------------------------------------------------------------

// Xvfb on the first free display number from 141 on, 1280 x 1024 at depth 24. Xvfb itself
// arbitrates the number through its lock file; it reports readiness through -displayfd.
class XServer {
public:
    XServer() {
        // Stops at the first server that starts. When every number up to 399 fails, the name stays
        // empty and pid_ stays -1.
        for (int number = 141; number < 400 && name_.empty(); ++number) try_start(number);
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    // A copy would signal and reap the same process a second time.
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& name() const { return name_; }  // ":N", empty when none started

private:
    void try_start(int number) {
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        struct stat info;
        // An existing lock file rules the number out without the cost of a fork. If another
        // process takes the number after this check, Xvfb exits, the pipe ends without a number
        // and the next one is tried.
        if (stat(lock.c_str(), &info) == 0) return;
        int ready[2];
        // Made without close-on-exec, because Xvfb must inherit the write end across exec to
        // report on it.
        if (pipe(ready) != 0) return;
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            std::string display = display_name(number);
            std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp", "-noreset", "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied
            // from the test process, and the closing pipe tells the parent at once.
            _exit(127);
        }
        // With the parent's write end closed, the death of the server shows as end of stream in
        // read_all instead of a wait for the full limit.
        close(ready[1]);
        std::string reported = read_all(ready[0]);
        close(ready[0]);
        if (!reported.empty() && reported.find_first_of("0123456789") == 0) {
            pid_ = pid;
            // The name comes from the number the server reported: "141\n" becomes ":141".
            name_ = display_name(std::atoi(reported.c_str()));
            return;
        }
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    static std::string display_name(int number) {
        std::string name(1, ':');
        name.append(std::to_string(number));
        return name;
    }
    static std::string read_all(int fd) {
        std::string text;
        char buffer[64];
        int64_t deadline = now_ms() + wait_limit_ms;
        while (now_ms() < deadline) {
            // Short slices let the loop look at the deadline again even when nothing arrives.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            // The newline completes the number, so there is no need to wait for the stream to end.
            if (text.find('\n') != std::string::npos) break;
        }
        return text;
    }
    pid_t pid_ = -1;
    std::string name_;
};

// ---- the program as a running child ---------------------------------------------------------

struct ChildOptions {
    // Without the program name, which the constructor puts in front as argv[0].
    std::vector<std::string> args;
    // Applied on top of the inherited environment; variables not named here keep the test
    // process's values.
    std::map<std::string, std::optional<std::string>> env;  // nullopt = unset
};

class Child {
public:
    Child(const std::string& program, const ChildOptions& options) {
        int out_pipe[2], err_pipe[2];
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The duplicates on 1 and 2 do not carry the close-on-exec flag, so they survive execv
            // while the original pipe ends close by themselves.
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            for (const auto& [name, value] : options.env) {
                // Runs after the fork, so the environment of the test process stays as it was.
                if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        // While the parent held a write end, reading could never reach the end of the child's
        // output.
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
    }
    ~Child() {
        // Once wait_exit has reaped the child, its pid may belong to another process and must not
        // be signalled.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // Reads output until `done` holds or the time is up; false on timeout or when the output ends.
    bool wait_until(const std::function<bool()>& done, int limit_ms = wait_limit_ms) {
        // One deadline covers the whole wait: each read gets only the time left, so steady output
        // cannot prolong it. The condition is tested again after each read and once more before
        // giving up.
        int64_t deadline = now_ms() + limit_ms;
        while (!done()) {
            int64_t left = deadline - now_ms();
            if (left <= 0 || !read_some(static_cast<int>(left))) return done();
        }
        return true;
    }
    bool wait_out(const std::string& text) {
        // Searches everything read so far and consumes nothing, so text from an earlier step
        // matches at once. To await a new occurrence, compare counts as wait_repaints does.
        return wait_until([&] { return out_.find(text) != std::string::npos; });
    }
    bool wait_err(const std::string& text) {
        return wait_until([&] { return err_.find(text) != std::string::npos; });
    }
    // The number of "trace: repaint N" lines so far.
    int repaints() const { return count_of(err_, "trace: repaint "); }
    int copied_exposes() const { return count_of(err_, " copied\n"); }
    // The newline in the pattern keeps "trace: repaint 3" out of this count, since a number
    // follows the word there.
    int repainted_exposes() const { return count_of(err_, " repaint\n"); }
    // The count is a running total: take repaints() before an action and wait for that value plus
    // one.
    bool wait_repaints(int n) { return wait_until([&] { return repaints() >= n; }); }

    // Waits for the end of the process and its output; the exit status, -1 when it did not end.
    int wait_exit(int limit_ms = wait_limit_ms) {
        int64_t deadline = now_ms() + limit_ms;
        while (now_ms() < deadline) {
            int status = 0;
            // Does not block, so the loop can keep emptying the pipes; a child stuck writing to a
            // full pipe would never exit.
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                // Output written just before the exit may still be in the pipes, and it is
                // collected before returning.
                while (read_some(200)) {}
                // Death by a signal also gives -1, the same as a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            read_some(50);
        }
        return -1;
    }
    pid_t pid() const { return pid_; }

private:
    static int count_of(const std::string& text, const std::string& word) {
        int n = 0;
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    }
    // One read from whichever stream has data; false when both have ended or nothing came.
    bool read_some(int limit_ms) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        int ready = poll(fds, 2, limit_ms);
        if (ready <= 0) return false;
        bool any = false;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive with unread data still in the pipe, so it leads to a read as
            // well.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
                any = true;
            }
        }
        return any;
    }
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool exited_ = false;
    std::string out_, err_;
};

// ---- a second client on the same server: find, inspect and drive the window ----------------

class Driver {
public:
    // XOpenDisplay gives null when it cannot connect. The destructor allows for that, but the
    // other methods need an open connection, so check display() first.
    explicit Driver(const std::string& display_name)
        : display_(XOpenDisplay(display_name.c_str())) {}
    ~Driver() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // The top-level window with this title, waiting until it is mapped; 0 when none appears.
    Window find_window(const std::string& title) {
        int64_t deadline = now_ms() + wait_limit_ms;
        while (now_ms() < deadline) {
            Window found = search(title);
            if (found != 0) return found;
            usleep(20000);
        }
        return 0;
    }

    // Window coordinates to root coordinates (the window has a 1-pixel border).
    void pointer_to(Window window, int x, int y) {
        int root_x = 0, root_y = 0;
        Window child;
        // Asks the server where the window is now, so the result holds wherever the window has
        // been placed.
        XTranslateCoordinates(display_, window, root(), x, y, &root_x, &root_y, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), root_x, root_y, 0);
        XSync(display_, False);
    }
    // Takes no window: the event goes to whatever lies under the pointer. Kept apart from release
    // so that a drag can be built as press, pointer_to, release.
    void press(unsigned button) { XTestFakeButtonEvent(display_, button, True, 0); XSync(display_, False); }
    void release(unsigned button) { XTestFakeButtonEvent(display_, button, False, 0); XSync(display_, False); }
    void click(Window window, int x, int y, unsigned button = 1) {
        pointer_to(window, x, y);
        press(button);
        release(button);
    }

    // One key by keysym, with Shift when the symbol sits on the shifted level.
    void key(KeySym keysym) {
        KeyCode code = XKeysymToKeycode(display_, keysym);
        // A symbol missing from the keyboard map is skipped silently.
        if (code == 0) return;
        // For 'A' the key's unshifted symbol is 'a', which differs, so Shift is held; for 'a' they
        // match and it is not.
        bool shift = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym;
        KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(display_, shift_code, True, 0);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        // Shift must come up again, or it would alter the keys that follow.
        if (shift) XTestFakeKeyEvent(display_, shift_code, False, 0);
        XSync(display_, False);
    }
    // Printable ASCII only (Latin-1 keysyms equal the byte values).
    void type(const std::string& text) {
        // The cast keeps bytes from 0x80 up from turning into negative values where char is
        // signed.
        for (char c : text) key(static_cast<unsigned char>(c));
    }

    // Plays the window manager's part in closing a window: it sends a request, and the program
    // decides what to do with it.
    void send_delete(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the message goes to the client that created the window,
        // whatever events it selected.
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }

    // The window's pixels as 0xRRGGBB, row by row.
    std::vector<uint32_t> pixels(Window window, int x, int y, int width, int height) {
        std::vector<uint32_t> out;
        // The rectangle has to lie inside the window and on the screen, otherwise the server
        // answers with a BadMatch error.
        XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) return out;
        out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                // The pixel at (col, row) of the rectangle lands at index row * width + col; with
                // width 4, column 1 of row 2 is element 9.
                out.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
            }
        }
        XDestroyImage(image);
        return out;
    }
    uint32_t pixel(Window window, int x, int y) {
        std::vector<uint32_t> one = pixels(window, x, y, 1, 1);
        // Real pixels are masked to 24 bits, so this value can only mean that the read failed.
        return one.empty() ? 0xFFFFFFFFu : one[0];
    }

    // A plain override-redirect window over the given root rectangle, mapped and drawn.
    Window cover(int x, int y, int width, int height) {
        XSetWindowAttributes attributes{};
        // A window manager leaves override-redirect windows alone, so the position and size stay
        // exactly as given.
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
        Window w = XCreateWindow(display_, root(), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, w);
        XSync(display_, False);
        return w;
    }
    void uncover(Window w) {
        // Removing the window reveals what it hid, and the server sends Expose events for that
        // area to the windows beneath.
        XDestroyWindow(display_, w);
        XSync(display_, False);
    }

    // Paints a rectangle straight into someone else's window (X lets any client draw there).
    void scribble(Window window, int x, int y, int width, int height, uint32_t rgb) {
        GC gc = XCreateGC(display_, window, 0, nullptr);
        XSetForeground(display_, gc, rgb);
        XFillRectangle(display_, window, gc, x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
        XFreeGC(display_, gc);
        // The owner of the window is not told about the drawing, so the colour stays until
        // something paints over it.
        XSync(display_, False);
    }

private:
    Window search(const std::string& title) {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned count = 0;
        // Lists only direct children of the root, from bottom to top, so with equal titles the
        // lowest viewable window wins.
        if (!XQueryTree(display_, root(), &root_return, &parent, &children, &count)) return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(display_, children[i], &name) && name != nullptr) {
                // The title has to match in full, and a window that is not yet mapped is passed
                // over so that find_window tries again.
                if (title == name && XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }
    Display* display_;
};

}  // namespace xtest
