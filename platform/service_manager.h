// The operating system's service manager, as the helper's installer drives
// it: systemd where it is the running init, otherwise the launchd command
// line (launchctl on macOS, our stand-in supervisor elsewhere). Which one is
// decided at run time, never by the build, so one binary serves a machine
// booted either way.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillpost::platform {

enum class ServiceManagerKind { kSystemd, kLaunchd };

// "systemd" or "launchd".
const char* ServiceManagerName(ServiceManagerKind kind);

// systemd exactly when it is the running init, which it announces by
// creating the directory `systemd_marker` ("/run/systemd/system") at boot.
ServiceManagerKind RunningServiceManager(const std::string& systemd_marker);

// What one command of the service manager did.
struct ServiceCommandResult {
  int exit_status = 0;
  std::string output;  // standard output and error
};

// Runs the absolute `executable` with `arguments`, killing it at `limit`.
// It reports every exit status; it raises (the caller's error type) only
// when the command cannot be started or overruns its limit.
using ServiceCommandRunner = std::function<ServiceCommandResult(
    const std::string& executable, const std::vector<std::string>& arguments,
    std::chrono::milliseconds limit)>;

// The one service the helper installs, as each manager names it.
struct ServiceNames {
  std::string label;       // launchd label
  std::string unit;        // systemd unit name, "NAME.service"
  std::string definition;  // the installed launch daemon definition or unit file
  std::string launchctl;   // launchctl or the stand-in
  std::string systemctl;
};

// How a service's main process last ended.
struct ServiceExit {
  bool signalled = false;  // killed by signal `value`, else exited with status `value`
  int value = 0;
};

// Each operation returns 0 when it succeeded, else the non-zero exit status
// of the command that failed.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  virtual ServiceManagerKind kind() const = 0;

  // Makes the manager read the installed definition and start the service
  // at every boot (launchd: bootstrap, which also starts it; systemd:
  // daemon-reload and enable).
  virtual int Load() = 0;

  // Starts the loaded service. Under systemd this returns once the daemon
  // has reported that it is ready (or has failed to); under launchd the
  // load has started it already.
  virtual int Start() = 0;

  // Stops the service and keeps it from starting again, at boot included
  // (launchd: bootout; systemd: disable --now).
  virtual int Unload() = 0;

  // Lets the manager forget a definition that was removed (systemd:
  // daemon-reload; nothing under launchd).
  virtual int Forget() = 0;

  // Sets `loaded` to whether the manager knows the service: loaded,
  // running or enabled. A manager whose command is not on this machine
  // knows nothing.
  virtual int IsLoaded(bool& loaded) = 0;

  // How the service's main process last ended; nothing when it never has
  // or the manager cannot tell.
  virtual std::optional<ServiceExit> LastExit() = 0;

  // True when Start returns only after the daemon reported readiness.
  virtual bool StartWaitsForReadiness() const = 0;
};

std::unique_ptr<ServiceManager> MakeServiceManager(ServiceManagerKind kind,
                                                   const ServiceNames& names,
                                                   ServiceCommandRunner runner);

}  // namespace quillpost::platform
