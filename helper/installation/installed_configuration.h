// The configuration files an installation writes besides the components:
// the PAM service configuration and the service definition, a launch
// daemon definition or, where systemd runs, a systemd unit.
#pragma once

#include <string>

namespace quillpost::helper {

// Makes the PAM module in the tools directory required for authentication
// and account management.
std::string PamConfigurationText();

// An XML property list of exactly the seven keys the service manager reads,
// running the installed helper as "--daemon" with `generation` in its
// environment.
std::string LaunchDaemonDefinitionText(const std::string& generation);

// The systemd unit of the same service: started at boot, restarted after
// the same throttle, ready once the daemon says so, and confined to what the
// daemon, lpadmin and lsof need.
std::string SystemdUnitText(const std::string& generation);

// The definition for the service manager of this machine.
std::string ServiceDefinitionText(const std::string& generation);

}  // namespace quillpost::helper
