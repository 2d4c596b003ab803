// SIGTERM and SIGINT as a request to stop: the handler only writes one byte
// into a pipe that the run loop polls, so the loop wakes at once and the
// stop itself happens on the main thread, outside signal context.
#pragma once

namespace quillpost {

// Installs the handlers (once per process) and returns the pipe's read end
// for the run loop to poll, or -1 when the pipe cannot be made.
int install_shutdown_signals();

// True once SIGTERM or SIGINT has arrived.
bool shutdown_requested();

}  // namespace quillpost
