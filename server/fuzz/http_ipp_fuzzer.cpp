// Feeds arbitrary bytes through one connection of the server: request line,
// header block, URI, IPP message and document, over a real loopback socket.
// Jobs print in no time and are retired after every input (once their
// processing threads have ended), with job ids starting at 1 again, so an input's Send-Document,
// Cancel-Job or Get-Job-Attributes for job 1 meets the job the same input made.
//
// Built with QP_FUZZ_PAM_SERVICE, every request but Get-Printer-Attributes
// goes through HTTP Basic authentication with that PAM service (the service
// file and the secret file named by QUILLPOST_IPP_AUTH_FILE are set up by
// scripts/fuzz).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "builtin_capabilities.h"
#include "client.h"
#include "job_processing.h"
#include "printer.h"
#include "server_clock.h"
#include "server_settings.h"
#include "test_knobs.h"

namespace {

quillpost::Printer* g_printer = nullptr;
int g_port = 0;

int no_print_time() { return 0; }

// Far enough ahead that every finished job is older than the history keeps.
time_t an_hour_later() { return time(nullptr) + 3600; }

void make_printer() {
  // As the server's main() does: a peer that hangs up ends only its
  // connection.
  signal(SIGPIPE, SIG_IGN);
  // Under TMPDIR when set, so scripts/fuzz keeps a run's files together.
  const char* tmp = getenv("TMPDIR");
  static std::string spool_template;
  spool_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/qp-fuzz.XXXXXX";
  const char* spool = mkdtemp(spool_template.data());
  quillpost::StringSet formats =
      quillpost::SplitToStringSet("application/pdf,image/jpeg,image/pwg-raster,image/urf");
  quillpost::PrinterSettings settings;
  settings.name = "Fuzz";
  settings.host_name = "localhost";
  settings.port = 0;  // any free port for each listener
  settings.spool_dir = spool ? spool : "/tmp";
  g_printer = quillpost::create_printer(settings, formats,
                                        quillpost::IppPtr(quillpost::load_builtin_capabilities(
                                            "Example", "Printer", 10, 5, true, formats)))
                  .release();
  if (!g_printer) abort();
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(g_printer->listener_v4.get(), reinterpret_cast<sockaddr*>(&address), &length);
  g_port = ntohs(address.sin_port);
  quillpost::ClientIdleTimeoutMs = 50;
  quillpost::RequestHeadTimeoutMs = 1000;
  quillpost::ReadTimeoutMs = 200;
  quillpost::set_simulated_print_seconds_for_testing(no_print_time);
#ifdef QP_FUZZ_PAM_SERVICE
  quillpost::PAMService = QP_FUZZ_PAM_SERVICE;
#endif
}

// Connects to the printer's IPv4 listener; a signal (libFuzzer's timers)
// interrupting the connect does not stop it.
int connect_to_printer() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(g_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
  if (errno == EINTR) {
    // The connection goes on being made; wait for it.
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof(error);
    int ready;
    while ((ready = poll(&p, 1, 5000)) < 0 && errno == EINTR) {
    }
    if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
      return fd;
  }
  close(fd);
  return -1;
}

// Writes the input and reads every answer until the server closes.
void peer(int fd, const uint8_t* data, size_t size) {
  size_t written = 0;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (written < size ? POLLOUT : 0)), 0};
    int ready = poll(&p, 1, 5000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (p.revents & POLLOUT) {
      ssize_t n = send(fd, data + written, size - written, MSG_NOSIGNAL);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == size) {
        shutdown(fd, SHUT_WR);
        written = size;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
  }
  // Reset rather than linger, so thousands of runs do not use up the
  // ephemeral ports in TIME_WAIT.
  linger no_linger{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_linger, sizeof(no_linger));
  close(fd);
}

// Ends the input's jobs: waits for their processing threads, cancels the
// jobs still waiting for a document (their connection is gone), retires
// them all and starts the job ids at 1 again. A processing thread that does
// not end is a finding: every later input would wait for it.
void retire_jobs() {
  // The media page may have left the printer out of paper, which holds a
  // job until someone loads it; the harness is that someone.
  {
    std::unique_lock guard(g_printer->lock);
    g_printer->reason_bits = g_printer->reason_bits.load() & ~quillpost::reason_mask("media-empty");
  }
  for (int i = 0; i < 10000 && quillpost::active_processing_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (quillpost::active_processing_count() > 0) {
    fprintf(stderr, "A job's processing did not end within 10 seconds.\n");
    abort();
  }
  {
    std::unique_lock guard(g_printer->lock);
    for (const quillpost::JobPtr& job : g_printer->jobs)
      if (job->state < IPP_JSTATE_CANCELED) {
        job->state = IPP_JSTATE_CANCELED;
        job->completed_time = quillpost::current_time();
      }
  }
  // No other thread reads the clock now: the connection has ended and
  // nothing is processing.
  quillpost::set_clock_for_testing(an_hour_later);
  quillpost::clean_job_history(*g_printer);
  quillpost::set_clock_for_testing(nullptr);
  std::unique_lock guard(g_printer->lock);
  if (g_printer->jobs.empty()) g_printer->next_job_id = 1;
}

// The peer runs on one thread for the whole campaign: a thread made and
// ended per input cost more than the input itself (every thread's end
// unmaps memory, and each unmap interrupts the other processors).
class PeerThread {
 public:
  PeerThread() : thread_([this] { Run(); }) { thread_.detach(); }

  // Hands the input to the peer; Wait() returns once it has been sent and
  // every answer read.
  void Start(int fd, const uint8_t* data, size_t size) {
    std::lock_guard guard(mutex_);
    fd_ = fd;
    data_ = data;
    size_ = size;
    busy_ = true;
    changed_.notify_all();
  }

  void Wait() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return !busy_; });
  }

 private:
  void Run() {
    for (;;) {
      std::unique_lock guard(mutex_);
      changed_.wait(guard, [this] { return busy_ && fd_ >= 0; });
      int fd = fd_;
      fd_ = -1;
      guard.unlock();
      peer(fd, data_, size_);
      guard.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int fd_ = -1;                    // guarded by mutex_
  const uint8_t* data_ = nullptr;  // guarded by mutex_
  size_t size_ = 0;                // guarded by mutex_
  bool busy_ = false;              // guarded by mutex_
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_printer) make_printer();
  int fd = connect_to_printer();
  if (fd < 0) {
    perror("fuzzer connect");
    abort();
  }
  if (size == 0) shutdown(fd, SHUT_WR);

  quillpost::ClientPtr client = quillpost::create_client(*g_printer, g_printer->listener_v4.get());
  if (!client) abort();
  // Never destroyed: it outlives every input, and libFuzzer ends the
  // process with exit().
  static PeerThread* other = new PeerThread;
  other->Start(fd, data, size);
  quillpost::process_client(std::move(client));
  other->Wait();
  retire_jobs();
  return 0;
}
