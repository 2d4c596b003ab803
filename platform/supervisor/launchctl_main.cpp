// quillpost-launchctl: the service manager's command line on systems
// without launchd. "bootstrap system PLIST" loads and starts a service,
// "print system/LABEL" exits 0 while it is loaded and 113 when not,
// "bootout system/LABEL" stops it and unloads it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <variant>

#include "launch_definition.h"
#include "process_snapshot.h"
#include "service_supervisor.h"
#include "supervisor_state.h"

namespace sv = quillpost::supervisor;

namespace {

constexpr int kUsageStatus = 64;
constexpr int kNotLoaded = 113;  // what launchctl reports for an unknown service
constexpr int kNoSuchProcess = 3;
constexpr int kFailed = 5;
constexpr int kAlreadyLoaded = 37;
constexpr int kBootoutSeconds = 15;

int Fail(int status, const std::string& message) {
  std::string line = "quillpost-launchctl: " + message + "\n";
  ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
  return status;
}

// "system/LABEL" to LABEL; empty when the target is not of that form.
std::string Label(const std::string& target) {
  const std::string prefix = "system/";
  if (target.rfind(prefix, 0) != 0) return {};
  std::string label = target.substr(prefix.size());
  return sv::ValidLabel(label) ? label : std::string();
}

// A service starts with nothing of its caller's but the status pipe, as
// under launchd: an inherited descriptor (a lock, a pipe someone reads to its
// end) would otherwise stay open for the service's whole life.
void CloseInheritedDescriptors(int keep) {
  if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
  close_range(static_cast<unsigned>(keep < 3 ? 3 : keep + 1), ~0U, 0);
}

void SleepBriefly() {
  timespec ts{0, 10'000'000};
  nanosleep(&ts, nullptr);
}

int Bootstrap(const std::string& path) {
  auto loaded = sv::ReadLaunchDefinition(path);
  if (auto* reason = std::get_if<std::string>(&loaded)) return Fail(kFailed, *reason);
  const auto& definition = std::get<sv::LaunchDefinition>(loaded);
  if (!sv::EnsureRuntimeDirectory()) return Fail(kFailed, "cannot create the runtime directory");
  if (sv::LoadedSupervisor(definition.label)) {
    return Fail(kAlreadyLoaded, "service already loaded: " + definition.label);
  }

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return Fail(kFailed, "cannot create a pipe");
  pid_t first = fork();
  if (first < 0) return Fail(kFailed, "cannot fork");
  if (first == 0) {
    // Detach twice so the supervisor outlives this command and has no
    // controlling terminal.
    close(pipeFds[0]);
    setsid();
    if (fork() != 0) _exit(0);
    umask(022);
    if (chdir("/") != 0) _exit(1);
    // Let go of the caller's terminal and pipes: whoever waits for this
    // command's output must not wait for the service's lifetime.
    int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(1);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
    CloseInheritedDescriptors(pipeFds[1]);
    quillpost::platform::UniqueFd claim = sv::ClaimLabel(definition.label);
    if (!claim) _exit(1);  // the pipe closes without a byte: bootstrap fails
    const int status = sv::SuperviseService(definition, pipeFds[1]);
    // Unloaded: no state stays behind for anyone to hold or read.
    sv::ReleaseLabel(definition.label, claim);
    _exit(status);
  }
  close(pipeFds[1]);
  waitpid(first, nullptr, 0);
  char byte = 0;
  ssize_t n;
  do {
    n = read(pipeFds[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  close(pipeFds[0]);
  if (n != 1) return Fail(kFailed, "the service could not be loaded: " + definition.label);
  return 0;
}

int Print(const std::string& label) {
  auto supervisor = sv::LoadedSupervisor(label);
  if (!supervisor) return Fail(kNotLoaded, "could not find service \"" + label + "\"");
  std::printf("system/%s = {\n\tstate = running\n\tsupervisor pid = %d\n}\n", label.c_str(),
              static_cast<int>(supervisor->pid));
  return 0;
}

int Bootout(const std::string& label) {
  if (!sv::LoadedSupervisor(label)) return Fail(kNoSuchProcess, "no such service: " + label);
  bool signalled = false;
  for (int i = 0; i < kBootoutSeconds * 100; ++i) {
    auto current = sv::LoadedSupervisor(label);
    if (!current) return 0;
    // Signalled only through a descriptor pinned to the process that the
    // state names, by id and start time: never a process that reused an id.
    if (!signalled && current->pid > 0) {
      quillpost::platform::UniqueFd pinned = sv::PinSupervisor(*current);
      signalled = pinned && quillpost::platform::SignalProcessHandle(pinned.get(), SIGTERM);
    }
    SleepBriefly();
  }
  return Fail(kFailed, "the service did not stop: " + label);
}

constexpr char kUsage[] =
    "Usage: quillpost-launchctl bootstrap system PLIST | print system/LABEL | "
    "bootout system/LABEL\n"
    "\n"
    "Runs launch daemons where launchd does not exist.\n"
    "\n"
    "  bootstrap system PLIST  load the launch daemon definition PLIST and start it\n"
    "  print system/LABEL      show the loaded service; exit status 113 when not loaded\n"
    "  bootout system/LABEL    stop the service and unload it\n"
    "  --help                  show this text\n"
    "  --version               show the version\n";

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string command = argc > 1 ? argv[1] : "";
  if (argc == 2 && (command == "--help" || command == "--version")) {
    std::fputs(command == "--help" ? kUsage : "quillpost-launchctl " QP_VERSION "\n", stdout);
    return 0;
  }
  if (command == "bootstrap" && argc == 4 && std::string(argv[2]) == "system") {
    return Bootstrap(argv[3]);
  }
  if ((command == "print" || command == "bootout") && argc == 3) {
    std::string label = Label(argv[2]);
    if (label.empty()) return Fail(kUsageStatus, "the target must be system/LABEL");
    return command == "print" ? Print(label) : Bootout(label);
  }
  return Fail(kUsageStatus,
              "usage: quillpost-launchctl bootstrap system PLIST | print system/LABEL | "
              "bootout system/LABEL");
}
