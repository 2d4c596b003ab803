// The installation transaction: backup and journal, replacement, commit,
// and the recovery that finishes an interrupted transaction either way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "helper_error.h"
#include "helper_messages.h"
#include "installation_files.h"
#include "installation_state.h"
#include "unique_fd.h"

namespace quillpost::helper {
namespace {

[[noreturn]] void InstallationFail(const char* message) {
  throw HelperError(ErrorDomain::PrinterInstallationError, message);
}

// Reads exactly `size` bytes; false at an error or an early end.
bool ReadFully(int fd, char* into, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string BackupCopy(const std::string& backup, size_t index) {
  return backup + "/" + std::to_string(index);
}

// True when `target` is still a regular file with the content, mode and
// owner of its backup `copy`: the transaction never replaced it, or its
// replacement never reached the rename. Rewriting it would change nothing
// and could only fail where the disk is full.
bool Unchanged(const std::string& copy, const std::string& target) {
  platform::UniqueFd a(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  platform::UniqueFd b(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat first {
  }, second{};
  if (!a || !b || ::fstat(a.get(), &first) != 0 || ::fstat(b.get(), &second) != 0 ||
      !S_ISREG(first.st_mode) || !S_ISREG(second.st_mode) || first.st_size != second.st_size ||
      (first.st_mode & 07777) != (second.st_mode & 07777) || first.st_uid != second.st_uid) {
    return false;
  }
  char left[65536], right[65536];
  for (;;) {
    const ssize_t n = ::read(a.get(), left, sizeof left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!ReadFully(b.get(), right, static_cast<size_t>(n)) ||
        std::memcmp(left, right, static_cast<size_t>(n)) != 0) {
      return false;
    }
  }
}

Json StateRecord(const std::string& generation, const char* status) {
  return Json{{"format", 1}, {"generation", generation}, {"status", status}};
}

}  // namespace

void MSPrinterInstallation::ClearBackup() const {
  if (!Present(_backup)) return;
  std::error_code error;
  std::filesystem::remove_all(_backup, error);
  if (error) InstallationFail(messages::kCannotClearBackup);
}

void MSPrinterInstallation::RecoverStopping(const InstallationAction& stop,
                                            const InstallationAction& activate) const {
  // Without a journal the targets were never touched.
  if (!Present(_journal)) {
    ClearBackup();
    return;
  }
  const Json journal = *ReadObject(_journal);
  std::optional<Json> state;
  // Named boundary: a state file that cannot be read never committed.
  try {
    state = ReadObject(_statePath);
  } catch (const HelperError&) {
    state.reset();
  }
  const auto journal_generation = ReadString(journal, "generation");
  if (state && ReadString(*state, "status") == std::string(messages::kStatusReady) &&
      journal_generation && ReadString(*state, "generation") == journal_generation) {
    ClearBackup();  // it had committed
    return;
  }

  auto format = journal.find("format");
  auto existed_entry = journal.find("existed");
  if (format == journal.end() || !format->is_number() || *format != 1 ||
      existed_entry == journal.end() || !existed_entry->is_array() ||
      existed_entry->size() != _targets.size()) {
    InstallationFail(messages::kInvalidBackup);
  }
  std::vector<bool> existed;
  for (size_t i = 0; i < _targets.size(); ++i) {
    const Json& entry = (*existed_entry)[i];
    if (entry.is_boolean()) {
      existed.push_back(entry.get<bool>());
    } else if (entry.is_number()) {
      existed.push_back(entry != 0);
    } else {
      InstallationFail(messages::kInvalidBackup);
    }
    if (existed.back()) CheckFile(BackupCopy(_backup, i));
  }

  // Named boundary: whatever stops the recovery, the repair-required state
  // is left behind before the failure goes on up.
  try {
    stop();
    for (size_t i = 0; i < _targets.size(); ++i) {
      if (existed[i]) {
        // Only what was replaced is restored.
        if (!Unchanged(BackupCopy(_backup, i), _targets[i])) {
          CopyFile(BackupCopy(_backup, i), _targets[i]);
        }
      } else if (::unlink(_targets[i].c_str()) != 0 && errno != ENOENT) {
        InstallationFail(messages::kCannotRemoveIncomplete);
      }
    }
    activate();
    ClearBackup();
  } catch (...) {
    // The journal and backups stay: the next recovery repeats all of this.
    WriteObject(StateRecord(journal_generation.value_or(""), messages::kCodeRepairRequired),
                _statePath);
    throw;
  }
}

void MSPrinterInstallation::InstallFiles(const std::vector<std::string>& files,
                                         const std::string& generation,
                                         const InstallationAction& stop,
                                         const InstallationAction& activate,
                                         const InstallationAction& verify) const {
  // Phase A: nothing is changed until the journal is durable.
  if (files.size() + 1 != _targets.size() || generation.empty()) {
    InstallationFail(messages::kInvalidInstallationPlan);
  }
  for (const auto& file : files) CheckFile(file);
  RecoverStopping(stop, activate);
  if (::mkdir(_backup.c_str(), 0700) != 0) InstallationFail(messages::kCannotPrepareRollback);
  Json existed = Json::array();
  for (size_t i = 0; i < _targets.size(); ++i) {
    bool present = Present(_targets[i]);
    existed.push_back(present);
    if (present) CopyFile(_targets[i], BackupCopy(_backup, i));
  }
  SyncFile(_backup);
  WriteObject(Json{{"format", 1}, {"generation", generation}, {"existed", existed}}, _journal);

  // Phase B: from here on a failure before the commit is rolled back.
  // Named boundary: any failure before the commit is rolled back, then
  // goes on up; a rollback that fails too leaves the repair-required state.
  bool rollback = true;
  try {
    Checkpoint("journaled");
    WriteObject(StateRecord(generation, messages::kStatusInstalling), _statePath);
    Checkpoint("pending");
    stop();
    for (size_t i = 0; i < files.size(); ++i) {
      CopyFile(files[i], _targets[i]);
      Checkpoint("component-" + std::to_string(i));
    }
    activate();
    Checkpoint("activated");
    verify();
    Checkpoint("verified");
    WriteObject(StateRecord(generation, messages::kStatusReady), _statePath);
    rollback = false;
    Checkpoint("committed");
  } catch (...) {
    if (rollback) {
      std::exception_ptr cause = std::current_exception();
      try {
        RecoverStopping(stop, activate);
      } catch (...) {
        WriteObject(StateRecord(generation, messages::kCodeRepairRequired), _statePath);
        InstallationFail(messages::kRollbackNeedsRepair);
      }
      std::rethrow_exception(cause);
    }
  }

  // Phase C, a named boundary: the installation is committed whatever
  // happens here, and a backup left behind is cleared by the next run.
  try {
    ClearBackup();
  } catch (const HelperError&) {
  }
}

}  // namespace quillpost::helper
