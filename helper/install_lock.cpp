#include "install_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "helper_paths.h"
#include "unique_fd.h"

namespace quillpost::helper {

bool InstallationLocked() {
  platform::UniqueFd lock(::open(paths::InstallLock().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock) return false;
  int rc;
  do {
    rc = ::flock(lock.get(), LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  // Closing the descriptor drops a shared lock that was granted.
  return rc != 0;
}

}  // namespace quillpost::helper
