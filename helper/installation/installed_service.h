// The installed daemon as the machine's service manager runs it: systemd
// where it is the running init, otherwise launchd's command line (our
// stand-in on Linux). The stop, activate and verify steps of an
// installation, and what the uninstaller asks of the manager.
#pragma once

#include <memory>
#include <string>

#include "service_manager.h"

namespace quillpost::helper {

// Decided afresh at every call, from the running system.
platform::ServiceManagerKind ServiceManagerOfThisMachine();

// The manager for the helper's service, its commands run by the command
// runner.
std::unique_ptr<platform::ServiceManager> InstalledServiceManager();

// The installed definition the manager reads: the unit file under systemd,
// the launch daemon definition otherwise.
std::string ServiceDefinition();

// Unloads the daemon (under systemd: stops and disables it); nothing to do
// when the manager does not know it, or is not on this machine. Raises the
// command's error otherwise.
void StopInstalledService();

// Loads the daemon from its installed definition and starts it, when there
// is a definition; under systemd this returns once the daemon is ready and
// raises "The installed printer service did not become ready. Setup will
// roll back; please retry." when it failed to start. Without a definition
// the manager forgets the service.
void StartInstalledService();

// Waits for the daemon on the helper socket to report `generation` in its
// "installation-health" reply: up to 15 seconds, or one exchange when the
// manager's start already waited for readiness. Raises "The installed
// printer service did not become ready. Setup will roll back; please
// retry." or "Untrusted printer helper service.".
void VerifyInstalledService(const std::string& generation);

}  // namespace quillpost::helper
