#include "supervisor_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "process_snapshot.h"

namespace quillpost::supervisor {
namespace {

constexpr int kClaimAttempts = 8;

// The one kind of state file we trust: a regular file of ours that nobody
// else may open.
bool Trusted(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string RuntimeDirectory() { return QP_SUPERVISOR_RUNTIME_DIR; }

std::string LockPath(const std::string& label) {
  return RuntimeDirectory() + "/" + label + ".lock";
}

bool EnsureRuntimeDirectory() {
  const std::string dir = RuntimeDirectory();
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // The mode is set outright: mkdir's is cut by the umask.
  return (st.st_mode & 07777) == 0755 || chmod(dir.c_str(), 0755) == 0;
}

std::optional<Supervisor> LoadedSupervisor(const std::string& label) {
  platform::UniqueFd fd(open(LockPath(label).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0 || !Trusted(info)) return std::nullopt;
  if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return std::nullopt;  // nobody holds it
  char buffer[96] = {};
  ssize_t n = pread(fd.get(), buffer, sizeof buffer - 1, 0);
  long long pid = 0, seconds = 0, microseconds = 0;
  // Held but not yet written: the service is loading; report it loaded.
  if (n <= 0 || std::sscanf(buffer, "%lld %lld %lld", &pid, &seconds, &microseconds) != 3 ||
      pid <= 0) {
    return Supervisor{};
  }
  return Supervisor{static_cast<pid_t>(pid), seconds, microseconds};
}

platform::UniqueFd PinSupervisor(const Supervisor& supervisor) {
  return platform::OpenProcessHandle(supervisor.pid, supervisor.start_seconds,
                                     supervisor.start_microseconds);
}

platform::UniqueFd ClaimLabel(const std::string& label) {
  const std::string path = LockPath(label);
  auto self = platform::SnapshotProcess(getpid());
  if (!self) return {};
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    platform::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat held {};
    if (!fd || fstat(fd.get(), &held) != 0) return {};
    if (!Trusted(held)) {
      // Left by an older release, open to anyone: whoever holds it must not
      // keep the label from loading. A fresh file is renamed into place, so
      // two claims doing this at once still meet on one file.
      const std::string fresh = path + "." + std::to_string(self->pid) + ".new";
      platform::UniqueFd made(
          open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!made || rename(fresh.c_str(), path.c_str()) != 0) {
        unlink(fresh.c_str());
        return {};
      }
      continue;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
    // A supervisor that was ending may have removed the file we locked.
    struct stat now {};
    if (lstat(path.c_str(), &now) != 0 || !SameFile(now, held)) continue;
    const std::string text = std::to_string(self->pid) + " " + std::to_string(self->start_seconds) +
                             " " + std::to_string(self->start_microseconds) + "\n";
    if (ftruncate(fd.get(), 0) != 0 ||
        pwrite(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      return {};
    }
    return fd;
  }
  return {};
}

void ReleaseLabel(const std::string& label, const platform::UniqueFd& claim) {
  const std::string path = LockPath(label);
  struct stat held {
  }, now{};
  // Only the file this process holds: never one a new claim made.
  if (claim && fstat(claim.get(), &held) == 0 && lstat(path.c_str(), &now) == 0 &&
      SameFile(held, now)) {
    unlink(path.c_str());
  }
}

}  // namespace quillpost::supervisor
