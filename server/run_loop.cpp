#include "run_loop.h"

#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "client.h"
#include "server_log.h"

namespace quillpost {
namespace {

bool has_jobs(Printer& printer) {
  std::shared_lock guard(printer.lock);
  return !printer.jobs.empty();
}

// Connection threads get a stack of their own size rather than the
// platform's default (8 MiB on Linux, 512 KiB for secondary threads on
// macOS), so what a request may cost in stack is the same everywhere.
constexpr size_t kClientStackSize = 1024 * 1024;

void* client_thread(void* context) {
  process_client(ClientPtr(static_cast<Client*>(context)));
  return nullptr;
}

void accept_on(Printer& printer, int listener) {
  ClientPtr client = create_client(printer, listener);
  if (!client) return;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kClientStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, client_thread, client.get());
  pthread_attr_destroy(&attributes);
  if (error) {
    log_error_text("Unable to create client thread", error);
    delete_client(std::move(client));
    return;
  }
  client.release();  // now owned by the thread
}

}  // namespace

bool run_loop_pass(Printer& printer, int idle_wait_ms) {
  pollfd fds[2] = {{printer.listener_v4, POLLIN, 0}, {printer.listener_v6, POLLIN, 0}};
  bool jobs = has_jobs(printer);
  int timeout = jobs ? 10 : idle_wait_ms;
  if (poll(fds, 2, timeout) < 0) {
    if (errno == EINTR) return true;
    log_perror("poll() failed");
    return false;
  }
  if (fds[0].revents & POLLIN) accept_on(printer, printer.listener_v4);
  if (fds[1].revents & POLLIN) accept_on(printer, printer.listener_v6);
  if (has_jobs(printer)) clean_job_history(printer);
  return true;
}

int run_loop(PrinterPtr printer) {
  while (run_loop_pass(*printer)) {
  }
  delete_printer(std::move(printer));
  return 0;
}

}  // namespace quillpost
