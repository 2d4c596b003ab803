#include "install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "durable_file.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "process_snapshot.h"
#include "uuid_text.h"

namespace quillpost::helper {
namespace {

constexpr int kLockAttempts = 8;
constexpr size_t kMaxNoteBytes = 128;

bool RootOnly(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Puts a fresh root-only lock file in place of one others could open. A
// rename, so that two installers doing this at once still end up on one
// file.
void ReplaceLockFile(const std::string& path) {
  const std::string fresh = path + "." + NewUuidText(messages::kInstallationInProgress) + ".new";
  platform::UniqueFd file(
      ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file || ::rename(fresh.c_str(), path.c_str()) != 0) {
    ::unlink(fresh.c_str());
    Fail(messages::kInstallationInProgress);
  }
}

std::string NoteText() {
  auto self = platform::SnapshotProcess(::getpid());
  if (!self) Fail(messages::kCannotSecureLock);
  return std::to_string(self->pid) + " " + std::to_string(self->start_seconds) + " " +
         std::to_string(self->start_microseconds) + "\n";
}

}  // namespace

InstallationLock::~InstallationLock() {
  if (lock_) ::unlink(paths::InstallerNote().c_str());
}

bool InstallationLocked() {
  platform::UniqueFd note(
      ::open(paths::InstallerNote().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  // Written by root and by nobody else.
  if (!note || ::fstat(note.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & 022) != 0) {
    return false;
  }
  char text[kMaxNoteBytes + 1] = {};
  ssize_t n;
  do {
    n = ::read(note.get(), text, kMaxNoteBytes);
  } while (n < 0 && errno == EINTR);
  long long pid = 0, seconds = 0, microseconds = 0;
  if (n <= 0 || std::sscanf(text, "%lld %lld %lld", &pid, &seconds, &microseconds) != 3 ||
      pid <= 0 || pid > INT32_MAX) {
    return false;
  }
  // A note left by an installer that died names a process that is gone, or
  // whose id now belongs to a process that started later.
  auto installer = platform::SnapshotProcess(static_cast<pid_t>(pid));
  return installer && installer->start_seconds == seconds &&
         installer->start_microseconds == microseconds;
}

InstallationLock LockInstallation() {
  const std::string path = paths::InstallLock();
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    platform::UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat held {};
    if (!lock || ::fstat(lock.get(), &held) != 0) Fail(messages::kInstallationInProgress);
    if (!RootOnly(held)) {
      ReplaceLockFile(path);
      continue;
    }
    int rc;
    do {
      rc = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) Fail(messages::kInstallationInProgress);
    // Another installer may have put a fresh file in place meanwhile; the
    // lock counts only on the file that is there.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !SameFile(now, held)) continue;
    if (::fchmod(lock.get(), 0600) != 0) Fail(messages::kCannotSecureLock);
    InstallationLock hold(std::move(lock));
    if (!ReplaceFileAtomically(paths::InstallerNote(), NoteText(), 0644) ||
        ::chmod(paths::InstallerNote().c_str(), 0644) != 0) {
      Fail(messages::kCannotSecureLock);
    }
    return hold;
  }
  Fail(messages::kInstallationInProgress);
}

}  // namespace quillpost::helper
