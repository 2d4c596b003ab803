#include "supervisor_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quillpost::supervisor {

std::string RuntimeDirectory() { return QP_SUPERVISOR_RUNTIME_DIR; }

std::string LockPath(const std::string& label) {
  return RuntimeDirectory() + "/" + label + ".lock";
}

bool EnsureRuntimeDirectory() {
  if (mkdir(RuntimeDirectory().c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st {};
    return lstat(RuntimeDirectory().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

std::optional<pid_t> LoadedSupervisor(const std::string& label) {
  platform::UniqueFd fd(open(LockPath(label).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return std::nullopt;  // nobody holds it
  char buffer[32] = {};
  ssize_t n = pread(fd.get(), buffer, sizeof buffer - 1, 0);
  long pid = n > 0 ? std::strtol(buffer, nullptr, 10) : 0;
  // Held but not yet written: the service is loading; report it loaded.
  return static_cast<pid_t>(pid > 0 ? pid : 0);
}

platform::UniqueFd ClaimLabel(const std::string& label) {
  platform::UniqueFd fd(
      open(LockPath(label).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd.get(), 0) != 0 ||
      pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    return {};
  }
  return fd;
}

}  // namespace quillpost::supervisor
