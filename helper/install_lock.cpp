/*
 * Uses flock on one file to keep installer processes apart: LockInstallation takes the exclusive
 * lock, and InstallationLocked detects it by asking for a shared one.
 */
#include "install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "unique_fd.h"

namespace quillpost::helper {

bool InstallationLocked() {
  platform::UniqueFd lock(::open(paths::InstallLock().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock) return false;
  int rc;
  do {
    // Only EINTR is retried, so any other flock error also reads as locked.
    rc = ::flock(lock.get(), LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  // Closing the descriptor drops a shared lock that was granted.
  return rc != 0;
}

platform::UniqueFd LockInstallation() {
  platform::UniqueFd lock(
      ::open(paths::InstallLock().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!lock) Fail(messages::kInstallationInProgress);
  int rc;
  do {
    rc = ::flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) Fail(messages::kInstallationInProgress);
  // The umask can narrow the mode passed to open, so it is set explicitly here.
  if (::fchmod(lock.get(), 0644) != 0) Fail(messages::kCannotSecureLock);
  return lock;
}

}  // namespace quillpost::helper
