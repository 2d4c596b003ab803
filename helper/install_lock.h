// Probing the installers' lock without ever taking it for long.
#pragma once

namespace quillpost::helper {

// True while another process holds the install lock: a shared, non-blocking
// lock on it is refused. False when the lock file cannot be opened.
bool InstallationLocked();

}  // namespace quillpost::helper
