#include "service_supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quillpost::supervisor {
namespace {

constexpr int kStopGraceSeconds = 5;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Waits for one of the blocked signals in `set` for at most `seconds`
// (forever when negative); 0 on timeout.
int WaitSignal(const sigset_t& set, double seconds) {
  for (;;) {
    int signal = 0;
    if (seconds < 0) {
      signal = sigwaitinfo(&set, nullptr);
    } else {
      timespec ts{static_cast<time_t>(seconds),
                  static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
      signal = sigtimedwait(&set, nullptr, &ts);
      if (signal < 0 && errno == EAGAIN) return 0;
    }
    if (signal > 0) return signal;
    if (errno != EINTR) return 0;
  }
}

// Starts the program in a process group of its own; 0 when fork fails.
pid_t Start(const LaunchDefinition& definition, const sigset_t& original) {
  std::vector<std::string> envText;
  for (const auto& [key, value] : definition.environment) envText.push_back(key + "=" + value);
  std::vector<char*> env, argv;
  for (auto& entry : envText) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<std::string> args = definition.programArguments;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid != 0) return pid < 0 ? 0 : pid;
  // Child: only async-signal-safe calls from here on.
  setsid();
  sigprocmask(SIG_SETMASK, &original, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // Close-on-exec: the program keeps only the copies made below.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int err = definition.standardErrorPath.empty()
                ? null
                : open(definition.standardErrorPath.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
  if (null < 0 || err < 0) _exit(127);
  dup2(null, 0);
  dup2(null, 1);
  dup2(err, 2);
  execve(argv[0], argv.data(), env.data());
  static const char message[] = "quillpost-launchctl: cannot run the service's program\n";
  ssize_t ignored = write(2, message, sizeof message - 1);
  (void)ignored;
  _exit(127);
}

// True once `child` has exited. It is left unreaped, so its id, and the id
// of its process group, cannot pass to another process until Reap.
bool Exited(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// Whatever the program left in its group goes with it, while the group's
// id still belongs to it; then the program is reaped.
void Reap(pid_t child) {
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
}

void Stop(pid_t child, const sigset_t& childSignal) {
  if (child <= 0) return;
  kill(-child, SIGTERM);
  double deadline = Now() + kStopGraceSeconds;
  while (!Exited(child)) {
    double left = deadline - Now();
    if (left <= 0) break;
    WaitSignal(childSignal, left < 0.05 ? left : 0.05);
  }
  Reap(child);
}

}  // namespace

int SuperviseService(const LaunchDefinition& definition, int ready) {
  sigset_t handled, original, childSignal;
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGHUP);
  sigaddset(&handled, SIGCHLD);
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &handled, &original);

  auto signalReady = [&ready] {
    if (ready < 0) return;
    char byte = 1;
    ssize_t ignored = write(ready, &byte, 1);
    (void)ignored;
    close(ready);
    ready = -1;
  };

  pid_t child = 0;
  double lastStart = 0;
  bool started = false;
  bool wanted = definition.runAtLoad;
  for (;;) {
    if (wanted && child == 0) {
      double wait = started ? lastStart + definition.throttleInterval - Now() : 0;
      if (wait > 0) {
        int signal = WaitSignal(handled, wait);
        if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) break;
        continue;  // a stray SIGCHLD or the throttle ran out
      }
      lastStart = Now();
      started = true;
      child = Start(definition, original);
    }
    signalReady();
    int signal = WaitSignal(handled, child == 0 && wanted ? 1.0 : -1);
    if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) break;
    if (child != 0 && Exited(child)) {
      Reap(child);
      child = 0;
      wanted = definition.keepAlive;
    }
  }
  signalReady();
  Stop(child, childSignal);
  return 0;
}

}  // namespace quillpost::supervisor
