// The installed launch daemon, driven through the service manager's
// command line: the stop, activate and verify steps of an installation.
#pragma once

#include <string>

namespace quillpost::helper {

// Unloads the daemon; nothing to do when it is not loaded. Raises the
// command's error otherwise.
void StopInstalledService();

// Loads the daemon from its installed definition, when there is one.
void StartInstalledService();

// Waits up to 15 seconds for the daemon on the helper socket to report
// `generation` in its "installation-health" reply. Raises "The installed
// printer service did not become ready. Setup will roll back; please
// retry." or "Untrusted printer helper service.".
void VerifyInstalledService(const std::string& generation);

}  // namespace quillpost::helper
