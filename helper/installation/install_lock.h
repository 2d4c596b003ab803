// The installers' lock: held by one installer command for its whole run.
// Only root can open it; everyone else learns that an installation is in
// progress from the installer's note beside it, which names the running
// installer process.
#pragma once

#include "unique_fd.h"

namespace quillpost::helper {

// The install lock, held, and the note naming this process; the note is
// removed, and then the lock released, when this goes.
class InstallationLock {
 public:
  explicit InstallationLock(platform::UniqueFd lock) : lock_(std::move(lock)) {}
  InstallationLock(InstallationLock&&) noexcept = default;
  InstallationLock& operator=(InstallationLock&&) = delete;
  ~InstallationLock();

 private:
  platform::UniqueFd lock_;
};

// True while an installer holds the install lock: its note names a process
// that still runs, started when the note says. Never raises; any doubt
// (no note, an untrusted one, a gone process) reads as false.
bool InstallationLocked();

// Takes the install lock exclusively without waiting and writes the note.
// The lock file is a root-only file (mode 0600); one that others may open,
// as an older release left it, is replaced first, so nobody else can hold
// it. Raises "Another printer installation is in progress." or "Cannot
// secure installer lock.".
InstallationLock LockInstallation();

}  // namespace quillpost::helper
