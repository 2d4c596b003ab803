/*
 * Drives one installed service through the command line of systemd or launchd, behind one
 * interface. A marker directory picks the kind at run time, and the factory builds the matching
 * class, which keeps its own copy of the names and the runner. Operations become a command run
 * under a time limit, and the answer comes back as an exit status or as text to parse. Load comes
 * before Start: systemd has to read and enable the unit first, while under launchd Load alone
 * starts the daemon and Start does nothing.
 */
#include "service_manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

namespace quillpost::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Every command but a start: the administration commands' usual limit.
constexpr milliseconds kCommandLimit = seconds(8);
// A systemd start waits for readiness, which the unit bounds at 15 seconds
// (TimeoutStartSec); the command gets a little more so systemd's own
// verdict arrives first.
constexpr milliseconds kStartLimit = seconds(20);
// Stopping waits for the daemon to end; the unit gives it 10 seconds.
constexpr milliseconds kStopLimit = seconds(15);
// launchctl's status for a service it does not know.
constexpr int kNotLoaded = 113;

// True only when the path does not exist. Another stat failure, such as a denied directory, counts
// as present, so the command is still tried and its failure reaches the caller.
bool ExecutableMissing(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The "KEY=VALUE" lines of `systemctl show`.
std::map<std::string, std::string> Properties(const std::string& output) {
  std::map<std::string, std::string> properties;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    // Splits at the first equals sign, so a value may contain more of them. Lines without one are
    // skipped, and a repeated key keeps its last value.
    if (equals != std::string::npos) properties[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return properties;
}

// Accepts a number that ends the text or is followed by a space or colon: "15: Terminated" gives
// 15, while "(never exited)" gives nothing because parsing stops at the bracket.
std::optional<int> Integer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' && *end != ' ' && *end != ':') return std::nullopt;
  return static_cast<int>(value);
}

class Systemd : public ServiceManager {
 public:
  Systemd(ServiceNames names, ServiceCommandRunner runner)
      : names_(std::move(names)), run_(std::move(runner)) {}

  ServiceManagerKind kind() const override { return ServiceManagerKind::kSystemd; }

  int Load() override {
    // A failed reload ends the load here, so enable never acts on a definition systemd has not
    // read.
    if (int status = Systemctl({"daemon-reload"})) return status;
    return Systemctl({"enable", names_.unit});
  }
  int Start() override { return Systemctl({"start", names_.unit}, kStartLimit); }
  int Unload() override { return Systemctl({"disable", "--now", names_.unit}, kStopLimit); }
  int Forget() override { return Systemctl({"daemon-reload"}); }

  int IsLoaded(bool& loaded) override {
    loaded = false;
    // The runner raises when a command cannot be started, so a missing systemctl is settled first,
    // as "not loaded" with success.
    if (ExecutableMissing(names_.systemctl)) return 0;
    ServiceCommandResult result = Show({"LoadState", "ActiveState", "UnitFileState"});
    if (result.exit_status != 0) return result.exit_status;
    auto properties = Properties(result.output);
    // A unit whose file is gone may still run until it is stopped, and an
    // enabled one starts at the next boot: both count as known.
    loaded = properties["LoadState"] != "not-found" ||
             (properties["ActiveState"] != "inactive" && properties["ActiveState"] != "failed") ||
             !properties["UnitFileState"].empty();
    return 0;
  }

  std::optional<ServiceExit> LastExit() override {
    ServiceCommandResult result = Show({"ExecMainCode", "ExecMainStatus"});
    if (result.exit_status != 0) return std::nullopt;
    auto properties = Properties(result.output);
    // The codes of waitid(2): 1 exited, 2 killed, 3 dumped core; 0 not yet.
    const auto code = Integer(properties["ExecMainCode"]);
    const auto status = Integer(properties["ExecMainStatus"]);
    // Code 0 means the process has not ended yet, so there is no exit to report. Code 1 with
    // status 3 becomes exit status 3; code 2 with status 9 becomes killed by signal 9, and a core
    // dump also counts as signalled.
    if (!code || !status || *code < 1 || *code > 3) return std::nullopt;
    return ServiceExit{*code != 1, *status};
  }

  bool StartWaitsForReadiness() const override { return true; }

 private:
  int Systemctl(std::vector<std::string> arguments, milliseconds limit = kCommandLimit) {
    // The option goes ahead of the verb, giving for example "--quiet start UNIT".
    arguments.insert(arguments.begin(), "--quiet");
    return run_(names_.systemctl, arguments, limit).exit_status;
  }
  // Asks for just the named properties, which come back as lines for Properties to parse. Unlike
  // Systemctl, it returns the whole result because callers need the output.
  ServiceCommandResult Show(const std::vector<std::string>& properties) {
    std::vector<std::string> arguments{"show"};
    for (const auto& property : properties) arguments.push_back("--property=" + property);
    arguments.push_back(names_.unit);
    return run_(names_.systemctl, arguments, kCommandLimit);
  }

  ServiceNames names_;
  ServiceCommandRunner run_;
};

class Launchd : public ServiceManager {
 public:
  Launchd(ServiceNames names, ServiceCommandRunner runner)
      : names_(std::move(names)), run_(std::move(runner)) {}

  ServiceManagerKind kind() const override { return ServiceManagerKind::kLaunchd; }

  // RunAtLoad: bootstrapping starts the daemon as well.
  int Load() override { return Launchctl({"bootstrap", "system", names_.definition}); }
  int Start() override { return 0; }
  int Unload() override { return Launchctl({"bootout", Target()}); }
  int Forget() override { return 0; }

  int IsLoaded(bool& loaded) override {
    loaded = false;
    // Nothing runs under a service manager that is not there.
    if (ExecutableMissing(names_.launchctl)) return 0;
    const int status = Launchctl({"print", Target()});
    // An unknown service is a valid answer, so it returns success with `loaded` still false. Other
    // non-zero statuses are passed on as failures.
    if (status == kNotLoaded) return 0;
    loaded = status == 0;
    return status;
  }

  std::optional<ServiceExit> LastExit() override {
    if (ExecutableMissing(names_.launchctl)) return std::nullopt;
    ServiceCommandResult result = run_(names_.launchctl, {"print", Target()}, kCommandLimit);
    if (result.exit_status != 0) return std::nullopt;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      for (const auto& [key, signalled] :
           {std::pair<std::string, bool>{"last exit code = ", false},
            std::pair<std::string, bool>{"last terminating signal = ", true}}) {
        const auto at = line.find(key);
        if (at == std::string::npos) continue;
        // A matching key whose value is not a number is passed over and the search goes on; the
        // first numeric one decides the result.
        if (auto value = Integer(line.substr(at + key.size())))
          return ServiceExit{signalled, *value};
      }
    }
    return std::nullopt;
  }

  bool StartWaitsForReadiness() const override { return false; }

 private:
  // Names the service in launchd's system domain, the same domain Load bootstraps into.
  std::string Target() const { return "system/" + names_.label; }
  int Launchctl(const std::vector<std::string>& arguments) {
    return run_(names_.launchctl, arguments, kCommandLimit).exit_status;
  }

  ServiceNames names_;
  ServiceCommandRunner run_;
};

}  // namespace

const char* ServiceManagerName(ServiceManagerKind kind) {
  return kind == ServiceManagerKind::kSystemd ? "systemd" : "launchd";
}

ServiceManagerKind RunningServiceManager(const std::string& systemd_marker) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link at the marker path does not count as systemd;
  // nor does a plain file or a failed lookup.
  return ::lstat(systemd_marker.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
             ? ServiceManagerKind::kSystemd
             : ServiceManagerKind::kLaunchd;
}

std::unique_ptr<ServiceManager> MakeServiceManager(ServiceManagerKind kind,
                                                   const ServiceNames& names,
                                                   ServiceCommandRunner runner) {
  if (kind == ServiceManagerKind::kSystemd) return std::make_unique<Systemd>(names, runner);
  return std::make_unique<Launchd>(names, runner);
}

}  // namespace quillpost::platform
