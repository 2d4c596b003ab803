/*
 * Answers from the disk whether the printer installation is whole, damaged or absent. Both queries
 * read the state file through ReadObject, and UnavailableCodeWhileLocked also inspects each target
 * with lstat; IsCommittedGeneration builds on that result after matching the generation. Present
 * and ReadObject raise on trouble, and the two queries turn a HelperError into an answer.
 */
#include "installation_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "installed_service.h"
#include "read_all.h"
#include "unique_fd.h"

namespace quillpost::helper {
namespace {

std::string JoinPath(const std::string& directory, const char* name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

[[noreturn]] void InstallationFail(const char* message) {
  throw HelperError(ErrorDomain::PrinterInstallationError, message);
}

}  // namespace

// A link whose destination is missing still counts as present, because lstat looks at the link
// itself.
bool Present(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  InstallationFail(messages::kCannotInspectInstallation);
}

std::optional<Json> ReadObject(const std::string& path) {
  if (!Present(path)) return std::nullopt;
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) InstallationFail(messages::kInstallationUnreadable);
  std::optional<std::string> data = platform::ReadAll(file.get());
  if (!data) InstallationFail(messages::kInstallationUnreadable);
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // next check covers both bad syntax and JSON of another type.
  Json parsed = Json::parse(*data, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) InstallationFail(messages::kInstallationUnreadable);
  return parsed;
}

// _journal is built from _backup, so _backup must stay declared before it in the class. The state
// file goes last among the targets: InstallFiles expects exactly one file fewer than there are
// targets and pairs them by index.
MSPrinterInstallation::MSPrinterInstallation(const std::string& root,
                                             std::vector<std::string> targets, uid_t owner)
    : _targets(std::move(targets)),
      _statePath(JoinPath(root, "installation.json")),
      _backup(JoinPath(root, "installation-backup")),
      _journal(JoinPath(_backup, "transaction.json")),
      _owner(owner) {
  _targets.push_back(_statePath);
}

std::string MSPrinterInstallation::UnavailableCodeWhileLocked(bool locked) const {
  // An installer at work explains the silence by itself.
  if (locked) return messages::kCodeServiceUnavailable;
  // Named boundary: a state file that cannot be read is itself the answer.
  try {
    auto state = ReadObject(_statePath);
    bool complete = false;
    if (state) {
      auto format = state->find("format");
      auto status = state->find("status");
      auto generation = state->find("generation");
      // All three fields must hold. With any status other than "ready" the answer is
      // repair-required even if every target is sound, because the state file itself is present.
      complete = format != state->end() && format->is_number() && *format == 1 &&
                 status != state->end() && status->is_string() && *status == "ready" &&
                 generation != state->end() && generation->is_string() &&
                 !generation->get_ref<const std::string&>().empty();
    }
    // A leftover backup counts as presence, so it gives repair-required rather than setup-required
    // even when every target is gone.
    bool any_present = Present(_backup);
    for (const auto& target : _targets) {
      bool present = Present(target);
      if (present) {
        struct stat info {};
        // A link, a file writable by group or others, or one with another owner makes the
        // installation incomplete, yet still counts as present.
        if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            (info.st_mode & 022) != 0 || info.st_uid != _owner) {
          complete = false;
        }
      } else {
        complete = false;
      }
      any_present = any_present || present;
    }
    if (complete) return messages::kCodeServiceUnavailable;
    return any_present ? messages::kCodeRepairRequired : messages::kCodeSetupRequired;
  } catch (const HelperError&) {
    return messages::kCodeRepairRequired;
  }
}

bool MSPrinterInstallation::IsCommittedGeneration(const std::string& generation) const {
  // Named boundary: a state file that cannot be read commits nothing.
  try {
    auto state = ReadObject(_statePath);
    if (generation.empty() || !state) return false;
    if (ReadString(*state, "generation") != generation) return false;
    // Passing false matters: with true the same code would come back without any look at the disk.
    // Here it can only mean that the installation is complete.
    return UnavailableCodeWhileLocked(false) == messages::kCodeServiceUnavailable;
  } catch (const HelperError&) {
    return false;
  }
}

MSPrinterInstallation Installation() {
  // The order of this list is a contract with InstallFiles, which copies the file at each index
  // onto the target at the same index.
  return MSPrinterInstallation(paths::SupportDirectory(),
                               {paths::InstalledHelper(), paths::InstalledPamModule(),
                                paths::PamConfiguration(), ServiceDefinition()},
                               0);
}

}  // namespace quillpost::helper
