/*
 * Builds the new component beside its destination: the bytes are written and flushed under a
 * temporary name, checked there, and renamed last. A failure raises before the rename takes
 * effect, so the destination stays as it was.
 */
#include "signed_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "component_verification.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "unique_fd.h"
#include "write_all.h"

namespace quillpost::helper {

void CopySigned(const std::string& source, const std::string& destination,
                const std::string& identity) {
  const std::string temporary = destination + ".new";
  {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and the type is checked on the open
    // descriptor, so the file checked is the file copied.
    platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!in || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      Fail(messages::kInvalidComponentFile);
    }
    // O_EXCL below refuses an existing name, so a leftover copy has to go first.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) Fail(messages::kCannotStageComponent);
    platform::UniqueFd out(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) Fail(messages::kCannotStageComponent);
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(messages::kCannotCopyComponent);
      if (n == 0) break;
      if (!platform::WriteAll(out.get(), buffer, static_cast<size_t>(n))) {
        Fail(messages::kCannotCopyComponent);
      }
    }
    if (::fchown(out.get(), 0, 0) != 0 || ::fchmod(out.get(), 0755) != 0 ||
        ::fsync(out.get()) != 0) {
      Fail(messages::kCannotSecureComponent);
    }
  }
  // Checking the copy rather than the source covers the bytes that will be installed.
  VerifyComponent(temporary, identity);
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    Fail(messages::kCannotFinishComponent);
  }
}

}  // namespace quillpost::helper
