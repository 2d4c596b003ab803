// The installers' lock: held by one installer command for its whole run,
// only probed by everyone else.
#pragma once

#include "unique_fd.h"

namespace quillpost::helper {

// True while another process holds the install lock: a shared, non-blocking
// lock on it is refused. False when the lock file cannot be opened.
bool InstallationLocked();

// Takes the install lock exclusively without waiting; closing the returned
// descriptor releases it. Raises "Another printer installation is in
// progress." or "Cannot secure installer lock.".
platform::UniqueFd LockInstallation();

}  // namespace quillpost::helper
