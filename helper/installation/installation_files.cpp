/*
 * Replaces installation files so that an interruption leaves the old content or the new, not a
 * mixture. CopyFile checks its source, fills and flushes a temporary, renames it over the
 * destination, then flushes the destination and its directory, since the rename itself is recorded
 * in the directory. WriteObject hands the replacement to ReplaceFileAtomically and ends with the
 * same two flushes.
 */
#include "installation_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "durable_file.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "unique_fd.h"
#include "uuid_text.h"
#include "write_all.h"

namespace quillpost::helper {
namespace {

using platform::UniqueFd;

[[noreturn]] void InstallationFail(const char* message) {
  throw HelperError(ErrorDomain::PrinterInstallationError, message);
}

// Copies `source` into the new file `temporary` with the source's
// permission bits, flushed before it can be renamed into place.
bool CopyContent(const std::string& source, const std::string& temporary) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!in || ::fstat(in.get(), &info) != 0) return false;
  // O_EXCL refuses a name that already exists, and mode 0600 keeps the partial copy private until
  // the final mode is set.
  UniqueFd out(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!platform::WriteAll(out.get(), buffer, static_cast<size_t>(n))) return false;
  }
  // The mode is set after the last write, because writing can clear set-id bits, and before fsync,
  // so that the flush covers it too.
  return ::fchmod(out.get(), info.st_mode & 07777) == 0 && ::fsync(out.get()) == 0;
}

}  // namespace

std::string ParentDirectory(const std::string& path) {
  // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void CheckFile(const std::string& path) {
  struct stat info {};
  // The mask 022 picks the write bits of group and others: 0644 passes, while 0664 leaves 020 and
  // is refused.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 022) != 0) {
    InstallationFail(messages::kUnsafeInstallationFile);
  }
}

void SyncFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file || ::fsync(file.get()) != 0) InstallationFail(messages::kCannotSyncInstallation);
}

void WriteObject(const Json& object, const std::string& path) {
  std::string text;
  // Named boundary: the JSON library's error (text that is not UTF-8)
  // becomes ours.
  try {
    text = object.dump();
  } catch (const Json::exception&) {
    InstallationFail(messages::kCannotPersistInstallation);
  }
  if (!ReplaceFileAtomically(path, text, 0644) || ::chmod(path.c_str(), 0644) != 0) {
    InstallationFail(messages::kCannotPersistInstallation);
  }
  SyncFile(path);
  SyncFile(ParentDirectory(path));
}

void CopyFile(const std::string& source, const std::string& destination) {
  CheckFile(source);
  const std::string temporary =
      destination + "." + NewUuidText(messages::kCannotReplaceComponent) + ".new";
  // The rename runs only after a complete copy. The unlink that follows removes a partial
  // temporary; after a successful rename that name is gone, so it does nothing.
  bool copied =
      CopyContent(source, temporary) && ::rename(temporary.c_str(), destination.c_str()) == 0;
  ::unlink(temporary.c_str());
  if (!copied) InstallationFail(messages::kCannotReplaceComponent);
  SyncFile(destination);
  SyncFile(ParentDirectory(destination));
}

}  // namespace quillpost::helper
