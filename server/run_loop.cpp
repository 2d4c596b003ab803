/*
 * Polls both listeners, hands each accepted client to a detached thread and tends the job list
 * between connections. A failed poll() ends the loop, and the printer is deleted after that.
 */
#include "run_loop.h"

#include <poll.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "client.h"
#include "server_log.h"

namespace quillpost {
namespace {

bool has_jobs(Printer& printer) {
  std::shared_lock guard(printer.lock);
  return !printer.jobs.empty();
}

void accept_on(Printer& printer, int listener) {
  ClientPtr client = create_client(printer, listener);
  if (!client) return;
  Client* raw = client.get();
  try {
    // If the thread cannot be created, release() has not run, so `client` still owns the object
    // and the catch block can delete it.
    std::thread([](Client* c) { process_client(ClientPtr(c)); }, raw).detach();
    client.release();  // now owned by the thread
  } catch (const std::system_error& error) {
    log_error_text("Unable to create client thread", error.code().value());
    delete_client(std::move(client));
  }
}

}  // namespace

bool run_loop_pass(Printer& printer, int idle_wait_ms) {
  pollfd fds[2] = {{printer.listener_v4, POLLIN, 0}, {printer.listener_v6, POLLIN, 0}};
  bool jobs = has_jobs(printer);
  // Without the short wait, job cleaning would be held up until the next connection.
  int timeout = jobs ? 10 : idle_wait_ms;
  if (poll(fds, 2, timeout) < 0) {
    // An interrupted wait counts as a normal pass.
    if (errno == EINTR) return true;
    log_perror("poll() failed");
    return false;
  }
  if (fds[0].revents & POLLIN) accept_on(printer, printer.listener_v4);
  if (fds[1].revents & POLLIN) accept_on(printer, printer.listener_v6);
  if (has_jobs(printer)) {
    abort_job_without_document(printer);
    clean_job_history(printer);
  }
  return true;
}

int run_loop(PrinterPtr printer) {
  while (run_loop_pass(*printer)) {
  }
  delete_printer(std::move(printer));
  return 0;
}

}  // namespace quillpost
