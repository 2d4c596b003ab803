#include "run_loop.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "client.h"
#include "client_registry.h"
#include "job_processing.h"
#include "server_log.h"
#include "shutdown_signal.h"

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

bool threads_running() { return active_client_count() > 0 || active_processing_count() > 0; }

// The orderly end on SIGTERM or SIGINT: no new connections, the open ones
// ended, and the printer freed once no thread can reach it any more.
void stop_serving(PrinterPtr printer) {
  printer->listener_v4.Reset();
  printer->listener_v6.Reset();
  shut_down_client_connections();
  stop_job_processing(*printer);
  // Long enough for a print command to finish, short enough for a service
  // manager's stop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threads_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (threads_running()) {
    log_printf("Stopping with %d connections and %d jobs still being processed.\n",
               active_client_count(), active_processing_count());
    // Those threads still use the printer; the process ends under them.
    (void)printer.release();
    return;
  }
  delete_printer(std::move(printer));
}

}  // namespace

bool run_loop_pass(Printer& printer, int idle_wait_ms, int wake_fd) {
  // poll() skips an entry whose descriptor is negative.
  pollfd fds[3] = {{printer.listener_v4.get(), POLLIN, 0},
                   {printer.listener_v6.get(), POLLIN, 0},
                   {wake_fd, POLLIN, 0}};
  bool jobs = has_jobs(printer);
  int timeout = jobs ? 10 : idle_wait_ms;
  if (poll(fds, 3, timeout) < 0) {
    if (errno == EINTR) return true;
    log_perror("poll() failed");
    return false;
  }
  if (fds[0].revents & POLLIN) accept_on(printer, printer.listener_v4.get());
  if (fds[1].revents & POLLIN) accept_on(printer, printer.listener_v6.get());
  if (has_jobs(printer)) {
    abort_job_without_document(printer);
    clean_job_history(printer);
  }
  return true;
}

int run_loop(PrinterPtr printer) {
  int wake_fd = install_shutdown_signals();
  while (!shutdown_requested()) {
    if (!run_loop_pass(*printer, -1, wake_fd)) break;
  }
  if (shutdown_requested())
    stop_serving(std::move(printer));
  else
    delete_printer(std::move(printer));
  return 0;
}

}  // namespace quillpost
