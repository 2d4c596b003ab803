#include "helper_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper_error.h"
#include "helper_messages.h"

namespace quillpost::helper {
namespace {

// Makes one directory of the chain. The mode is set explicitly, because the
// umask would narrow it and an unprivileged relay must still look inside.
// Something that exists there but is no directory cannot be made one.
bool MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return ::chmod(path.c_str(), 0755) == 0;
  struct stat info {};
  return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p; existing directories are left as they are.
bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string prefix = at == std::string::npos ? path : path.substr(0, at);
    if (!prefix.empty() && prefix.back() != '/' && !MakeDirectory(prefix)) return false;
    if (at == std::string::npos) return true;
  }
}

}  // namespace

void Directory(const std::string& path) {
  if (!MakeDirectories(path)) Fail(messages::kCannotCreateDirectory);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 022) != 0) {
    Fail(messages::kUnsafeDirectory);
  }
}

}  // namespace quillpost::helper
