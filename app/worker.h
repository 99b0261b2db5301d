#pragma once
// The background screenshot worker: waits for the window to settle, captures, ends the process.
#include <X11/Xlib.h>

// Creates the wake pipe, installs the SIGTERM/SIGINT handlers and starts the detached worker.
// Returns false when the thread could not be started.
bool start_screenshot_worker(Display* display, Window window);

// Called by the GUI before it closes the display, so the worker never uses a closed
// connection; a capture in progress finishes first.
void retire_screenshot_worker();
