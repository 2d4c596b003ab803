/*
 * Keeps one small JSON record per installer command and reads it back. CompleteInstallerOperation
 * writes the record under a fresh UUID name and renames it over the old one, so a reader finds the
 * previous record or the new one, not a partial one. InstallerResult checks both directories, then
 * the opened file, before it reads any content. Absence gives an empty object and unusable content
 * the invalid marker, while a wrong owner, mode or file type raises an error.
 */
#include "installer_results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "build_settings.h"
#include "helper_directory.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "unique_fd.h"
#include "uuid_text.h"
#include "write_all.h"

namespace quillpost::helper {
namespace {

constexpr off_t kMaxRecordBytes = 4096;
constexpr mode_t kRecordMode = 0644;

// "--install" names install.json.
std::string RecordPath(const std::string& operation) {
  // The operation must keep its two leading dashes: substr(2) cuts two characters whatever they
  // are, and throws on a shorter text.
  return paths::InstallerResults() + "/" + operation.substr(2) + ".json";
}

using platform::WriteAll;

// The temporary is gone once the record is in place or has failed.
class TemporaryRecord {
 public:
  explicit TemporaryRecord(std::string path) : path_(std::move(path)) {}
  ~TemporaryRecord() {
    fd_.Reset();
    if (!renamed_) ::unlink(path_.c_str());
  }
  TemporaryRecord(const TemporaryRecord&) = delete;
  TemporaryRecord& operator=(const TemporaryRecord&) = delete;

  bool Open() {
    fd_.Reset(
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kRecordMode));
    return static_cast<bool>(fd_);
  }
  // Durable once this returns true: the file, then its directory entry.
  bool Commit(const std::string& data, const std::string& final_path) {
    // The umask may have narrowed the mode given to open (077 would leave 0600), so fchmod sets it
    // again. The fsync comes before the rename so that a crash cannot leave the final name on
    // unwritten data.
    if (::fchmod(fd_.get(), kRecordMode) != 0 || !WriteAll(fd_.get(), data) ||
        ::fsync(fd_.get()) != 0 || ::rename(path_.c_str(), final_path.c_str()) != 0) {
      return false;
    }
    // Set before the directory sync: if that sync fails, Commit returns false although the new
    // record already stands under its final name.
    renamed_ = true;
    platform::UniqueFd directory(::open(final_path.substr(0, final_path.rfind('/')).c_str(),
                                        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory && ::fsync(directory.get()) == 0;
  }

 private:
  std::string path_;
  platform::UniqueFd fd_;
  bool renamed_ = false;
};

// Root's, a directory, closed to group and other writes; false when absent.
bool TrustedDirectory(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    Fail(messages::kCannotInspectResultDirectory);
  }
  // lstat does not follow links, so a symbolic link fails the directory test. Mode 0775 & 022
  // gives 020 and is refused; 0755 gives 0 and passes.
  if (!S_ISDIR(info.st_mode) || (info.st_mode & 022) != 0 || info.st_uid != 0) {
    Fail(messages::kUntrustedResultDirectory);
  }
  return true;
}

// Reads at most kMaxRecordBytes + 1 bytes, enough to tell an oversized
// record that grew after fstat.
std::string ReadRecord(int fd) {
  std::string data(kMaxRecordBytes + 1, '\0');
  size_t filled = 0;
  while (filled < data.size()) {
    ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(messages::kCannotReadRecord);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  data.resize(filled);
  return data;
}

}  // namespace

void CompleteInstallerOperation(const std::string& operation) {
  const std::string directory = paths::InstallerResults();
  Directory(directory);
  TemporaryRecord temporary(directory + "/" + NewUuidText(messages::kCannotPrepareRecord));
  if (!temporary.Open()) Fail(messages::kCannotPrepareRecord);
  // Two runs of one command on the same build differ only in completionID.
  const Json record = {{"format", 1},
                       {"operation", operation},
                       {"buildVersion", build::kBuildNumber},
                       {"completionID", NewUuidText(messages::kCannotRecordCompletion)}};
  if (!temporary.Commit(JSON(record) + "\n", RecordPath(operation))) {
    Fail(messages::kCannotRecordCompletion);
  }
}

Json InstallerResult(const std::string& operation) {
  const Json none = Json::object();
  const Json invalid = {{"invalid", true}};
  if (!TrustedDirectory(paths::SupportDirectory())) return none;
  if (!TrustedDirectory(paths::InstallerResults())) return none;

  // O_NONBLOCK keeps a FIFO in the record's place from blocking the open; a symbolic link fails it
  // with ELOOP and raises.
  platform::UniqueFd record(
      ::open(RecordPath(operation).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!record) {
    if (errno == ENOENT) return none;
    Fail(messages::kCannotReadRecord);
  }
  struct stat info {};
  if (::fstat(record.get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 022) != 0 ||
      info.st_uid != 0) {
    Fail(messages::kUntrustedRecord);
  }
  if (info.st_size == 0 || info.st_size > kMaxRecordBytes) return invalid;
  const std::string data = ReadRecord(record.get());
  if (data.size() > static_cast<size_t>(kMaxRecordBytes)) return invalid;
  // With exceptions off, malformed text parses to a discarded value, which is no object and so
  // ends as invalid.
  Json parsed = Json::parse(data, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : invalid;
}

void PrintInstallerResult(const std::string& operation) {
  Send(STDOUT_FILENO, InstallerResult(operation));
}

}  // namespace quillpost::helper
