#include "durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "helper_error.h"
#include "helper_messages.h"
#include "unique_fd.h"
#include "write_all.h"

namespace quillpost::helper {
namespace {

using platform::UniqueFd;
using platform::WriteAll;

}  // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
  std::string name = path + ".tmp-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  UniqueFd file(::mkostemp(buffer.data(), O_CLOEXEC));
  if (!file) return false;
  const std::string temporary = buffer.data();
  // Flushed before the rename, so a crash leaves the old file or the whole
  // new one, never a renamed empty file.
  const bool written =
      WriteAll(file.get(), bytes) && ::fchmod(file.get(), mode) == 0 && ::fsync(file.get()) == 0;
  file.Reset();
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void SyncPath(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file || ::fsync(file.get()) != 0) Fail(messages::kCannotSync);
}

}  // namespace quillpost::helper
