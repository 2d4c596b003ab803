// The main thread after start-up: accept connections, start their threads,
// retire old jobs.
#pragma once

#include "printer.h"

namespace quillpost {

// One pass of the loop: waits for a connection (10 ms while jobs exist, else
// up to `idle_wait_ms`, -1 meaning forever) or for input on `wake_fd` (when
// not -1), accepts a connection onto a detached thread (a listener whose
// accept failed rests for 100 ms), aborts a job left without its document
// and cleans the job history. Returns false when poll() failed.
bool run_loop_pass(Printer& printer, int idle_wait_ms = -1, int wake_fd = -1);

// How the process asks the loop to stop (shutdown_signal.h): `install`
// returns a descriptor that becomes readable when a stop is asked for (or
// -1), `requested` whether it has been.
struct StopSignal {
  int (*install)();
  bool (*requested)();
};

// Starts the request time-limit watcher (read_deadline.h), then runs passes
// until poll() fails or `stop` is requested (SIGTERM or SIGINT), and releases the printer;
// returns the exit status: 0, or 1 when the watcher cannot be started. When
// stopped so, the listeners are closed, open connections are ended, a running
// print command is stopped (SIGTERM, then SIGKILL) and the connection and
// processing threads are waited for (up to 10 seconds; the printer of
// threads still running after that is left allocated rather than freed
// under them), the watcher is ended; jobs and their files are left as they
// are.
int run_loop(PrinterPtr printer, const StopSignal& stop);

}  // namespace quillpost
