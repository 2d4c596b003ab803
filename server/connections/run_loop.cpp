#include "run_loop.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "client.h"
#include "client_registry.h"
#include "command_processes.h"
#include "job_processing.h"
#include "read_deadline.h"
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

// A listener whose accept failed (descriptors or memory used up, no thread
// to be had) rests for a moment instead of being tried again at once. The
// failures are logged once for each run of them: a run ends only when
// accepting has gone without failure for a while, since the connections
// that are let in while descriptors come free can use them up again.
constexpr auto kListenerRest = std::chrono::milliseconds(100);
constexpr auto kQuietAfterFailures = std::chrono::seconds(1);

struct AcceptFailures {
  using Clock = std::chrono::steady_clock;
  Clock::time_point rest_until[2];  // per listener
  Clock::time_point last_failure;
  std::string cause;  // of the current run of failures, "" when none
  int count = 0;

  void failed(int listener_index, const std::string& text) {
    last_failure = Clock::now();
    rest_until[listener_index] = last_failure + kListenerRest;
    ++count;
    if (text == cause) return;
    cause = text;
    log_printf("%s\n", text.c_str());
  }
  void succeeded() {
    if (cause.empty() || Clock::now() - last_failure < kQuietAfterFailures) return;
    log_printf("Accepting connections again after %d failures.\n", count);
    cause.clear();
    count = 0;
  }
  bool resting(int listener_index, Clock::time_point now) const {
    return now < rest_until[listener_index];
  }
};

// Only the thread running the loop uses it.
AcceptFailures g_accept_failures;

void accept_on(Printer& printer, int listener, int listener_index) {
  std::string accept_error;
  ClientPtr client = create_client(printer, listener, &accept_error);
  if (!client) {
    if (!accept_error.empty())
      g_accept_failures.failed(listener_index,
                               "Unable to accept client connection: " + accept_error);
    return;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kClientStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, client_thread, client.get());
  pthread_attr_destroy(&attributes);
  if (error) {
    // This connection is closed unserved; the others go on.
    g_accept_failures.failed(listener_index,
                             std::string("Unable to create client thread: ") + strerror(error));
    delete_client(std::move(client));
    return;
  }
  client.release();  // now owned by the thread
  g_accept_failures.succeeded();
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
  // What commands left outside their groups would outlive the server,
  // adopted by init.
  if (int ended = end_command_leftovers())
    log_printf("Ended %d process%s print commands left behind.\n", ended, ended == 1 ? "" : "es");
  if (threads_running()) {
    log_printf("Stopping with %d connections and %d jobs still being processed.\n",
               active_client_count(), active_processing_count());
    // Those threads still use the printer; the process ends under them.
    (void)printer.release();
    return;
  }
  stop_read_deadline_watcher();
  delete_printer(std::move(printer));
}

}  // namespace

bool run_loop_pass(Printer& printer, int idle_wait_ms, int wake_fd) {
  auto now = std::chrono::steady_clock::now();
  bool rest_v4 = g_accept_failures.resting(0, now);
  bool rest_v6 = g_accept_failures.resting(1, now);
  // poll() skips an entry whose descriptor is negative.
  pollfd fds[3] = {{rest_v4 ? -1 : printer.listener_v4.get(), POLLIN, 0},
                   {rest_v6 ? -1 : printer.listener_v6.get(), POLLIN, 0},
                   {wake_fd, POLLIN, 0}};
  bool jobs = has_jobs(printer);
  int timeout = jobs ? 10 : idle_wait_ms;
  if (rest_v4 || rest_v6) {
    int rest = static_cast<int>(kListenerRest.count());
    timeout = timeout < 0 ? rest : std::min(timeout, rest);
  }
  if (poll(fds, 3, timeout) < 0) {
    if (errno == EINTR) return true;
    log_perror("poll() failed");
    return false;
  }
  if (fds[0].revents & POLLIN) accept_on(printer, printer.listener_v4.get(), 0);
  if (fds[1].revents & POLLIN) accept_on(printer, printer.listener_v6.get(), 1);
  if (has_jobs(printer)) {
    abort_job_without_document(printer);
    clean_job_history(printer);
  }
  return true;
}

int run_loop(PrinterPtr printer, const StopSignal& stop) {
  // The limits follow the descriptors the server starts with.
  connection_limits();
  // Before the first connection: a connection never has to make this thread
  // itself, when threads may be scarce.
  if (!start_read_deadline_watcher()) {
    log_perror("Unable to start the request time limit thread");
    return 1;
  }
  int wake_fd = stop.install();
  while (!stop.requested()) {
    if (!run_loop_pass(*printer, -1, wake_fd)) break;
  }
  if (stop.requested())
    stop_serving(std::move(printer));
  else
    delete_printer(std::move(printer));
  return 0;
}

}  // namespace quillpost
