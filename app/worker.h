#pragma once
// The background screenshot worker: waits for the window to settle, captures, ends the process.
#include <X11/Xlib.h>

#include <csignal>

// ---- Process-wide state ----

// Set to 1 by the SIGTERM and SIGINT handlers; read by the worker.
extern volatile std::sig_atomic_t stop_requested;

// The self-pipe (read end, write end) that turns a signal into a wake-up of the worker's
// wait. Both -1 until the worker is started, and -1 when the pipe could not be made.
// Close-on-exec; never drained and never closed.
extern int wake_pipe[2];

// ---- Start and retirement ----

// Creates the wake pipe, installs the SIGTERM/SIGINT handlers and starts the detached worker.
// Returns false when the thread could not be started; the handlers are then put back as
// they were, and the caller reports "error: cannot start screenshot worker" and exits 1.
bool start_screenshot_worker(Display* display, Window window);

// Called by the GUI before it closes the display. After this returns the worker never
// touches the display: a worker still waiting will not capture (a signal still ends the
// process with 0). A capture that has already begun holds the same lock until it ends the
// process, so this call then never returns and the capture's outcome stands.
// Safe to call when no worker was started.
void retire_screenshot_worker();

// ---- The worker ----

// Waits 2 seconds from its start (or until a signal), captures `window` into
// common_options().screenshot_path and ends the process with 0 (written, or signalled)
// or 1 (failed). Returns only when the worker was retired before the capture.
void worker_main(Display* display, Window window);
