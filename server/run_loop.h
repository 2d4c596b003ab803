// The main thread after start-up: accept connections, start their threads,
// retire old jobs.
#pragma once

#include "printer.h"

namespace quillpost {

// One pass of the loop: waits for a connection (10 ms while jobs exist, else
// up to `idle_wait_ms`, -1 meaning forever), accepts it onto a detached
// thread, and cleans the job history. Returns false when poll() failed.
bool run_loop_pass(Printer& printer, int idle_wait_ms = -1);

// Runs passes until poll() fails, then releases the printer; returns the exit
// status (0).
int run_loop(PrinterPtr printer);

}  // namespace quillpost
