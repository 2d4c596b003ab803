// process_job: media wait, the print command or a simulated print, and the
// job's final state.
#include "job_processing.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "job_environment.h"
#include "job_output.h"
#include "job_status_lines.h"
#include "printer.h"
#include "server_clock.h"
#include "server_log.h"
#include "test_knobs.h"
#include "unique_fd.h"

namespace quillpost {
namespace {

std::atomic<SimulatedPrintSeconds> g_simulated_seconds{nullptr};
std::atomic<int> g_processing_threads{0};

constexpr uint32_t kMediaEmpty = reason_mask("media-empty");
constexpr uint32_t kMediaNeeded = reason_mask("media-needed");

int random_print_seconds() {
  uint32_t value = 0;
  if (getrandom(&value, sizeof(value), 0) != sizeof(value))
    value = static_cast<uint32_t>(time(nullptr));
  return 5 + static_cast<int>(value % 11);
}

double now_seconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + 0.000001 * static_cast<double>(tv.tv_usec);
}

// Holds the printer while media is out; the media page clears
// "media-empty".
void wait_for_media(Printer& printer) {
  while (printer.reason_bits.load() & kMediaEmpty) {
    {
      std::unique_lock guard(printer.lock);
      printer.reason_bits = printer.reason_bits.load() | kMediaNeeded;
    }
    sleep(1);
  }
  std::unique_lock guard(printer.lock);
  printer.reason_bits = printer.reason_bits.load() & ~(kMediaNeeded | kMediaEmpty);
}

// Reads the command's status lines until its standard error is closed.
//
// The server holds on to a write end of the pipe (`write_end`) until the
// command has exited, watched through a process descriptor: otherwise the
// end of the command wakes this thread twice, once for the pipe's end of
// file and once more for the exit status, which the kernel records a moment
// after the pipe closes. On this path the exit wakes it once, and the end
// of file and the wait that follow find everything done. Without a process
// descriptor the write end is closed at once and the pipe alone is read.
void read_status_lines(Job& job, int read_end, platform::UniqueFd& write_end, pid_t pid) {
  platform::UniqueFd exited;
  // Called directly: this C library declares pidfd_open for C only.
  if (write_end) exited.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!exited) write_end.Reset();

  StatusLineReader reader(job);
  char buffer[StatusLineReader::kBufferSize - 1];
  for (;;) {
    pollfd watched[2] = {{read_end, POLLIN, 0}, {exited.get(), POLLIN, 0}};
    nfds_t count = write_end ? 2 : 1;
    if (poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      // Without poll, plain blocking reads still end, once nothing holds
      // the pipe open any more.
      write_end.Reset();
      watched[0].revents = POLLIN;
    }
    // The command has ended: with the last write end gone, what it wrote is
    // read out and then the end of file follows.
    if (count == 2 && watched[1].revents) write_end.Reset();
    if (!watched[0].revents) continue;
    ssize_t n = read(read_end, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.Feed(buffer, static_cast<size_t>(n));
  }
  reader.Finish();
}

void set_state(Job& job, int state) {
  std::unique_lock guard(job.printer->lock);
  job.state = state;
}

// Runs the command and sets the job aborted when it fails. Returns false
// when the job could not be processed at all (its environment did not fit):
// then it stays aborted even if it was canceled meanwhile.
bool run_command(Job& job) {
  Printer& printer = *job.printer;
  const std::string& command = printer.print_command;
  log_printf("[Job %d] Running command \"%s %s\".\n", job.id, command.c_str(),
             job.spool_path.c_str());
  double start = now_seconds();

  JobEnvironment env = build_job_environment(job);
  if (env.too_many) {
    log_printf("[Job %d] Too many environment variables to process job.\n", job.id);
    set_state(job, IPP_JSTATE_ABORTED);
    return false;
  }

  std::vector<char*> argv = {const_cast<char*>(command.c_str()),
                             const_cast<char*>(job.spool_path.c_str()), nullptr};
  platform::UniqueFd output = open_job_output(job);

  // The command's standard error; without it the command runs and its
  // status lines are lost.
  platform::UniqueFd status_read, status_write;
  if (int ends[2]; pipe2(ends, O_CLOEXEC) == 0) {
    status_read.Reset(ends[0]);
    status_write.Reset(ends[1]);
  } else {
    log_printf("[Job %d] Unable to create pipe for stderr: %s\n", job.id, strerror(errno));
  }

  // posix_spawn rather than fork: it shares the address space until the
  // exec, where fork copies the page tables of the whole server and makes
  // every thread pay copy-on-write faults afterwards.
  pid_t pid = -1;
  int spawn_error;
  {
    std::vector<char*> envp;
    for (std::string& variable : env.variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) posix_spawn_file_actions_adddup2(&actions, output.get(), 1);
    if (status_write) posix_spawn_file_actions_adddup2(&actions, status_write.get(), 2);
    // Listeners, client connections and spool files stay with the server.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    spawn_error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error) pid = -1;
  }
  output.Reset();

  if (pid < 0) {
    log_printf("[Job %d] Unable to start job processing command: %s\n", job.id,
               strerror(spawn_error));
    status_write.Reset();
    status_read.Reset();
    set_state(job, IPP_JSTATE_ABORTED);
  } else {
    if (status_read) {
      read_status_lines(job, status_read.get(), status_write, pid);
      status_read.Reset();
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      log_printf("[Job %d] Command \"%s\" completed successfully.\n", job.id, command.c_str());
    } else if (WIFSIGNALED(status)) {
      log_printf("[Job %d] Command \"%s\" terminated with signal %d.\n", job.id, command.c_str(),
                 WTERMSIG(status));
      set_state(job, IPP_JSTATE_ABORTED);
    } else {
      log_printf("[Job %d] Command \"%s\" exited with status %d.\n", job.id, command.c_str(),
                 WEXITSTATUS(status));
      set_state(job, IPP_JSTATE_ABORTED);
    }
  }
  log_printf("[Job %d] Processing time was %.3f seconds.\n", job.id, now_seconds() - start);
  return true;
}

}  // namespace

void start_processing_thread(JobPtr job) {
  // Counted before the thread exists and until it has let go of the job, so
  // a count of zero means no thread can still reach the job or the printer.
  ++g_processing_threads;
  try {
    std::thread(
        [](JobPtr stored) {
          process_job(*stored);
          stored.reset();
          --g_processing_threads;
        },
        std::move(job))
        .detach();
  } catch (...) {
    --g_processing_threads;
    throw;
  }
}

int active_processing_count() { return g_processing_threads.load(); }

void set_simulated_print_seconds_for_testing(SimulatedPrintSeconds seconds) {
  g_simulated_seconds.store(seconds);
}

void process_job(Job& job) {
  Printer& printer = *job.printer;
  {
    std::unique_lock guard(printer.lock);
    if (job.state != IPP_JSTATE_PENDING || job.cancel_requested) {
      // Canceled after it was stored (or while it arrived) and before this
      // thread got here: the cancel that was confirmed holds, and the
      // command never runs.
      if (job.state < IPP_JSTATE_CANCELED) job.state = IPP_JSTATE_CANCELED;
      if (!job.completed_time) job.completed_time = current_time();
      if (printer.active_job == &job) printer.active_job = nullptr;
      return;
    }
    job.state = IPP_JSTATE_PROCESSING;
    printer.state = IPP_PSTATE_PROCESSING;
    job.processing_time = current_time();
  }
  wait_for_media(printer);

  bool settle = true;  // whether cancellation and success decide the state
  if (printer.print_command.empty()) {
    SimulatedPrintSeconds chosen = g_simulated_seconds.load();
    int seconds = chosen ? chosen() : random_print_seconds();
    if (seconds > 0) sleep(static_cast<unsigned>(seconds));
  } else {
    settle = run_command(job);
  }

  std::unique_lock guard(printer.lock);
  if (settle) {
    if (job.cancel_requested)
      job.state = IPP_JSTATE_CANCELED;
    else if (job.state == IPP_JSTATE_PROCESSING)
      job.state = IPP_JSTATE_COMPLETED;
  }
  job.completed_time = current_time();
  printer.state = IPP_PSTATE_IDLE;
  if (printer.active_job == &job) printer.active_job = nullptr;
}

}  // namespace quillpost
