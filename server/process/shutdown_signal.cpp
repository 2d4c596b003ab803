/*
 * Turns SIGTERM and SIGINT into a flag and a readable pipe end; the pipe is made before the
 * handlers go in, because the handler writes to it.
 */
#include "shutdown_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace quillpost {
namespace {

std::atomic<bool> g_requested{false};
int g_wake_pipe[2] = {-1, -1};

void on_signal(int) {
  // write() may change errno, which the interrupted code could be about to read.
  int saved_errno = errno;
  g_requested.store(true);
  char byte = 0;
  (void)!write(g_wake_pipe[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

int install_shutdown_signals() {
  if (g_wake_pipe[0] >= 0) return g_wake_pipe[0];
  // Non-blocking, so a full pipe cannot stall the handler.
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK)) return -1;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return g_wake_pipe[0];
}

bool shutdown_requested() { return g_requested.load(); }

}  // namespace quillpost
