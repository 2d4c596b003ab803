#include "command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "helper_error.h"
#include "helper_messages.h"
#include "process_spawn.h"
#include "unique_fd.h"
#include "utf8.h"

namespace quillpost::helper {
namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

// How often the runner looks whether the command has ended.
constexpr int kPollMilliseconds = 25;

// Reads what is available; false at end of file or on an error.
bool ReadAvailable(int fd, std::string& output) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
  }
}

// Exit status as the command reported it, or the signal that ended it.
int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return WTERMSIG(wait_status);
  return wait_status;
}

std::optional<int> Reap(pid_t pid, bool block) {
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (done == pid) return status;
    if (done == 0) return std::nullopt;
    // The child cannot be waited for: never take that for success.
    if (errno != EINTR) return 0xff00;
  }
}

}  // namespace

CommandResult RunCommand(const std::string& executable, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds time_limit) {
  if (executable.empty() || executable.front() != '/') Fail(messages::kCannotStartCommand);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) Fail(messages::kCannotStartCommand);
  UniqueFd read_end(ends[0]), write_end(ends[1]);

  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(executable);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C"};
  platform::SpawnSetup setup;
  setup.input_from_null_device = true;
  setup.output = write_end.get();
  setup.error = write_end.get();
  setup.default_signals = true;  // the daemon ignores SIGPIPE; the command gets it back
  pid_t pid = 0;
  if (platform::SpawnProcess(argv, &environment, setup, &pid) != 0) {
    Fail(messages::kCannotStartCommand);
  }
  write_end.Reset();
  ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);

  // Output is drained while the command runs so a full pipe cannot stall it.
  const auto deadline = Clock::now() + time_limit;
  std::string output;
  bool pipe_open = true;
  std::optional<int> status;
  while (!(status = Reap(pid, false))) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      Reap(pid, true);
      Fail(messages::kCommandTimedOut);
    }
    if (pipe_open) {
      pollfd watch{read_end.get(), POLLIN, 0};
      if (::poll(&watch, 1, kPollMilliseconds) > 0)
        pipe_open = ReadAvailable(read_end.get(), output);
    } else {
      ::poll(nullptr, 0, kPollMilliseconds);
    }
  }
  // What is left in the pipe; a descendant that keeps the pipe open cannot
  // hold the caller past the deadline.
  while (pipe_open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd watch{read_end.get(), POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    pipe_open = ReadAvailable(read_end.get(), output);
  }

  // A signal number is never 0, so a command ended by one never succeeds.
  return CommandResult{StatusOf(*status), IsValidUtf8(output) ? output : std::string()};
}

std::string Run(const std::string& executable, const std::vector<std::string>& arguments,
                std::chrono::milliseconds time_limit) {
  CommandResult result = RunCommand(executable, arguments, time_limit);
  if (result.exit_status != 0) {
    throw HelperError(ErrorDomain::PrinterCommandError, messages::kCommandFailed,
                      result.exit_status);
  }
  return std::move(result.output);
}

}  // namespace quillpost::helper
