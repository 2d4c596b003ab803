// process_job: media wait, the print command or a simulated print, and the
// job's final state.
#include "job_processing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "command_processes.h"
#include "job_environment.h"
#include "job_output.h"
#include "job_status_lines.h"
#include "printer.h"
#include "process_snapshot.h"
#include "process_spawn.h"
#include "random_bytes.h"
#include "server_clock.h"
#include "server_log.h"
#include "test_knobs.h"
#include "unique_fd.h"

namespace quillpost {

namespace {

std::atomic<int> g_processing_threads{0};

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMediaEmpty = reason_mask("media-empty");
constexpr uint32_t kMediaNeeded = reason_mask("media-needed");

int random_print_seconds() {
  uint32_t value = 0;
  if (!platform::RandomBytes(&value, sizeof(value))) value = static_cast<uint32_t>(time(nullptr));
  return 5 + static_cast<int>(value % 11);
}

double now_seconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + 0.000001 * static_cast<double>(tv.tv_usec);
}

// Whether the job's command is to be stopped: the job was canceled or the
// server is stopping.
bool stop_wanted(const Job& job) {
  std::shared_lock guard(job.printer->lock);
  return job.cancel_requested || job.printer->stopping;
}

// Holds the printer while media is out; the media page clears
// "media-empty". A cancel or the server's stop (the wake descriptor) ends
// the wait at once; "media-empty" then stays for the next job.
void wait_for_media(Job& job, int wake_fd) {
  Printer& printer = *job.printer;
  bool stopped = false;
  while (printer.reason_bits.load() & kMediaEmpty) {
    {
      std::unique_lock guard(printer.lock);
      printer.reason_bits = printer.reason_bits.load() | kMediaNeeded;
    }
    pollfd woken{wake_fd, POLLIN, 0};
    if (wake_fd < 0) {
      sleep(1);
    } else if (poll(&woken, 1, 1000) > 0) {
      uint64_t value;
      (void)!read(wake_fd, &value, sizeof(value));
    }
    if ((stopped = stop_wanted(job))) break;
  }
  std::unique_lock guard(printer.lock);
  printer.reason_bits =
      printer.reason_bits.load() & ~(stopped ? kMediaNeeded : kMediaNeeded | kMediaEmpty);
}

int milliseconds_until(Clock::time_point when) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// What happens next to a watched command when its period passes: each
// step of a stop or of the end gets CommandStopGraceMs.
struct CommandTimer {
  enum Next { kNothing, kKill, kKillLeftovers, kStopReading };
  Next next = kNothing;
  Clock::time_point due;

  void set(Next what) {
    next = what;
    due = Clock::now() + std::chrono::milliseconds(CommandStopGraceMs);
  }
  bool passed() const { return next != kNothing && Clock::now() >= due; }
  int wait_ms() const { return next == kNothing ? -1 : milliseconds_until(due); }
};

// Takes the wake-up; when it asks this job to stop, sends the command's
// group SIGTERM, gives it its grace period and returns true.
bool stop_requested(Job& job, pid_t pid, int wake_fd, CommandTimer& timer) {
  uint64_t value;
  (void)!read(wake_fd, &value, sizeof(value));
  if (!stop_wanted(job)) return false;
  log_printf("[Job %d] Stopping command \"%s\".\n", job.id, job.printer->print_command.c_str());
  kill(-pid, SIGTERM);
  timer.set(CommandTimer::kKill);
  return true;
}

// A period has passed: kills the command's group (what did not stop, or
// what it left running) and gives reading its last period. Returns false
// when reading is to end.
bool kill_when_due(Job& job, pid_t pid, CommandTimer& timer) {
  if (timer.next == CommandTimer::kStopReading) return false;
  const char* command = job.printer->print_command.c_str();
  if (timer.next == CommandTimer::kKill)
    log_printf("[Job %d] Command \"%s\" did not stop, killing it.\n", job.id, command);
  else
    log_printf("[Job %d] Killing what command \"%s\" left running.\n", job.id, command);
  kill(-pid, SIGKILL);
  // The command itself ends now; reading waits for its exit, then a while
  // for the pipe.
  if (timer.next == CommandTimer::kKill)
    timer.next = CommandTimer::kNothing;
  else
    timer.set(CommandTimer::kStopReading);
  return true;
}

// Reads the command's status lines and waits until it has exited, without
// reaping it: its process group (the command and whatever it started) then
// still exists, so signalling the group cannot reach anything else.
//
// When the job is canceled or the server stops (the wake descriptor turns
// readable), the group gets SIGTERM and, if the command has not exited
// CommandStopGraceMs later, SIGKILL; what the command leaves running is
// then killed at once. After an ordinary exit, what it left running may
// still write status lines for CommandStopGraceMs; if it still holds the
// pipe open then, it is killed, and reading ends at the latest after
// another such period (something outside the group may hold the pipe), so
// no command keeps its job processing for ever.
//
// The server holds on to a write end of the pipe (`write_end`) until the
// command has exited, watched through a process descriptor: otherwise the
// end of the command wakes this thread twice, once for the pipe's end of
// file and once more for the exit status, which the kernel records a moment
// after the pipe closes. Without a process descriptor the write end is
// closed at once, the pipe alone is read, and the exit is awaited after it.
void watch_command(Job& job, pid_t pid, int read_end, platform::UniqueFd& write_end, int wake_fd) {
  platform::UniqueFd exited = platform::OpenChildHandle(pid);
  if (!exited) write_end.Reset();
  CommandTimer timer;

  StatusLineReader reader(job);
  char buffer[StatusLineReader::kBufferSize - 1];
  bool reading = read_end >= 0;
  bool running = true;
  bool stopping = false;
  while (reading || (running && exited)) {
    pollfd watched[3];
    nfds_t count = 0;
    int at_pipe = -1, at_exit = -1, at_wake = -1;
    if (reading) {
      at_pipe = static_cast<int>(count);
      watched[count++] = {read_end, POLLIN, 0};
    }
    if (running && exited) {
      at_exit = static_cast<int>(count);
      watched[count++] = {exited.get(), POLLIN, 0};
    }
    if (running && !stopping && wake_fd >= 0) {
      at_wake = static_cast<int>(count);
      watched[count++] = {wake_fd, POLLIN, 0};
    }
    int ready = poll(watched, count, timer.wait_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Without poll, plain blocking reads still end, once nothing holds
      // the pipe open any more.
      write_end.Reset();
      exited.Reset();
      wake_fd = -1;
      if (at_pipe >= 0) watched[at_pipe].revents = POLLIN;
    }
    auto readable = [&](int at) { return at >= 0 && watched[at].revents != 0; };

    if (ready > 0 && readable(at_wake) && stop_requested(job, pid, wake_fd, timer)) stopping = true;
    if (ready > 0 && readable(at_exit)) {
      // With the last write end gone, what the command wrote is read out
      // and the end of file follows, unless something it left holds it.
      running = false;
      write_end.Reset();
      if (stopping) kill(-pid, SIGKILL);
      timer.set(stopping ? CommandTimer::kStopReading : CommandTimer::kKillLeftovers);
    }
    if (timer.passed() && !kill_when_due(job, pid, timer)) break;

    if (!readable(at_pipe)) continue;
    ssize_t n = read(read_end, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reading = false;
      continue;
    }
    reader.feed(buffer, static_cast<size_t>(n));
  }
  reader.finish();
  if (running) {
    // No process descriptor: the pipe has closed, and the command is
    // awaited here (not reaped) before what it left running is killed.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  // Whatever is left of the group goes with the command; the group still
  // exists until the command is reaped.
  kill(-pid, SIGKILL);
}

// How a job's command ended. The job's state is settled by the caller in
// one step: setting "aborted" here would show a canceled job as aborted for
// a moment before it turns canceled.
enum class CommandEnd {
  kNotRun,     // the job's environment did not fit: aborted, even if canceled
  kFailed,     // it could not start, or exited with a fault or on a signal
  kSucceeded,  // it exited with status 0
};

// Runs the command.
CommandEnd run_command(Job& job, int wake_fd) {
  Printer& printer = *job.printer;
  const std::string& command = printer.print_command;
  log_printf("[Job %d] Running command \"%s %s\".\n", job.id, command.c_str(),
             job.spool_path.c_str());
  double start = now_seconds();

  JobEnvironment env = build_job_environment(job);
  if (env.too_many) {
    log_printf("[Job %d] Too many environment variables to process job.\n", job.id);
    return CommandEnd::kNotRun;
  }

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

  CommandEnd end = CommandEnd::kFailed;
  pid_t pid = -1;
  platform::SpawnSetup setup;
  setup.output = output.get();
  setup.error = status_write.get();
  setup.close_other_descriptors = true;  // listeners, connections, spool files
  setup.own_process_group = true;        // stopping the command reaches all it started
  int spawn_error = start_command({command, job.spool_path}, &env.variables, setup, &pid);
  if (spawn_error) pid = -1;
  output.Reset();

  if (pid < 0) {
    log_printf("[Job %d] Unable to start job processing command: %s\n", job.id,
               strerror(spawn_error));
    status_write.Reset();
    status_read.Reset();
  } else {
    watch_command(job, pid, status_read.get(), status_write, wake_fd);
    status_read.Reset();
    status_write.Reset();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    command_reaped(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      log_printf("[Job %d] Command \"%s\" completed successfully.\n", job.id, command.c_str());
      end = CommandEnd::kSucceeded;
    } else if (WIFSIGNALED(status)) {
      log_printf("[Job %d] Command \"%s\" terminated with signal %d.\n", job.id, command.c_str(),
                 WTERMSIG(status));
    } else {
      log_printf("[Job %d] Command \"%s\" exited with status %d.\n", job.id, command.c_str(),
                 WEXITSTATUS(status));
    }
  }
  // What left the group (a daemon) and what an earlier command left to be
  // orphaned since.
  if (int ended = end_command_leftovers())
    log_printf("[Job %d] Ended %d process%s the command left behind.\n", job.id, ended,
               ended == 1 ? "" : "es");
  log_printf("[Job %d] Processing time was %.3f seconds.\n", job.id, now_seconds() - start);
  return end;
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

namespace {

// Waits out a simulated print, ending early when the job is canceled or
// the server stops; false then.
bool simulate_print(Job& job, int seconds, int wake_fd) {
  Clock::time_point done = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < done) {
    if (wake_fd < 0) {
      std::this_thread::sleep_until(done);
      break;
    }
    pollfd woken{wake_fd, POLLIN, 0};
    if (poll(&woken, 1, std::max(1, milliseconds_until(done))) > 0) {
      uint64_t value;
      (void)!read(wake_fd, &value, sizeof(value));
      if (stop_wanted(job)) return false;
    }
  }
  return true;
}

}  // namespace

void stop_job_processing(Printer& printer) {
  std::unique_lock guard(printer.lock);
  printer.stopping = true;
  if (printer.active_job) interrupt_job_locked(*printer.active_job);
}

void process_job(Job& job) {
  Printer& printer = *job.printer;
  // Wakes this thread when the job is canceled or the server stops, so the
  // command can be stopped; without it the command runs to its end.
  platform::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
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
    if (printer.stopping) {
      // Nothing may start once the stop has signalled the running command.
      log_printf("[Job %d] Not processed, the server is stopping.\n", job.id);
      job.state = IPP_JSTATE_ABORTED;
      job.completed_time = current_time();
      if (printer.active_job == &job) printer.active_job = nullptr;
      return;
    }
    job.state = IPP_JSTATE_PROCESSING;
    printer.state = IPP_PSTATE_PROCESSING;
    job.processing_time = current_time();
    job.processing_wake_fd = wake.get();
  }
  wait_for_media(job, wake.get());

  bool settle = true;    // whether cancellation and success decide the state
  bool printed = false;  // the print ran to its end, or the command succeeded
  if (stop_wanted(job)) {
    // Canceled, or the server stopping, while media was out: nothing runs.
  } else if (printer.print_command.empty()) {
    SimulatedPrintSeconds chosen = simulated_print_seconds_for_testing();
    int seconds = chosen ? chosen() : random_print_seconds();
    printed = seconds <= 0 || simulate_print(job, seconds, wake.get());
  } else {
    CommandEnd end = run_command(job, wake.get());
    settle = end != CommandEnd::kNotRun;
    printed = end == CommandEnd::kSucceeded;
  }

  std::unique_lock guard(printer.lock);
  job.processing_wake_fd = -1;
  if (!settle)
    job.state = IPP_JSTATE_ABORTED;
  else if (job.cancel_requested)
    job.state = IPP_JSTATE_CANCELED;
  else if (job.state == IPP_JSTATE_PROCESSING)
    job.state = printed ? IPP_JSTATE_COMPLETED : IPP_JSTATE_ABORTED;
  job.completed_time = current_time();
  printer.state = IPP_PSTATE_IDLE;
  if (printer.active_job == &job) printer.active_job = nullptr;
}

}  // namespace quillpost
