// The two configuration files an installation writes besides the
// components: the PAM service configuration and the launch daemon
// definition.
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

}  // namespace quillpost::helper
