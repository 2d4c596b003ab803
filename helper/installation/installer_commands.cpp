#include "installer_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include "build_settings.h"
#include "component_verification.h"
#include "durable_file.h"
#include "helper_directory.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "install_lock.h"
#include "installation_files.h"
#include "installation_state.h"
#include "installed_configuration.h"
#include "installed_service.h"
#include "installer_results.h"
#include "printing_disabled.h"
#include "process_snapshot.h"
#include "queue_journal.h"
#include "read_all.h"
#include "signed_copy.h"
#include "uuid_text.h"

namespace quillpost::helper {
namespace {

std::string Staged(const char* name) { return paths::StagingDirectory() + "/" + name; }

// The whole regular file, or nothing when it is missing, unreadable or not
// a regular file (what stands in a component's place may be anything).
std::optional<std::string> Contents(const std::string& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return platform::ReadAll(file.get());
}

void RemoveTreeQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The directories of `path` that do not exist yet, outermost first.
std::vector<std::string> Missing(const std::string& path) {
  std::vector<std::string> missing;
  for (std::string at = path; at.size() > 1; at = ParentDirectory(at)) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0 || errno != ENOENT) break;
    missing.insert(missing.begin(), at);
  }
  return missing;
}

// Makes the directories an installation needs, and remembers which of them
// this run created, so a failed run can take them away again.
class CreatedDirectories {
 public:
  void Make(const std::string& path) {
    for (std::string& directory : Missing(path)) created_.push_back(std::move(directory));
    Directory(path);
  }
  // A failed install takes away the directories it made: unless a
  // transaction was left for the next run to finish (its backup lives in
  // the support directory), nothing of value is in them.
  ~CreatedDirectories() {
    if (std::uncaught_exceptions() <= exceptions_) return;
    struct stat info {};
    if (::lstat(paths::BackupDirectory().c_str(), &info) == 0) return;
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) RemoveTreeQuietly(*it);
  }

 private:
  const int exceptions_ = std::uncaught_exceptions();
  std::vector<std::string> created_;
};

// The staged components, removed when the installer is done with them.
struct StagedFiles {
  StagedFiles() = default;
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles() { RemoveTreeQuietly(paths::StagingDirectory()); }
};

std::string OwnExecutable() {
  std::string path = platform::OwnExecutablePath();
  if (path.empty()) Fail(messages::kCannotResolveSelf);
  return path;
}

void WriteStaged(const std::string& path, const std::string& text, const char* failure) {
  if (!ReplaceFileAtomically(path, text, 0644) || ::chmod(path.c_str(), 0644) != 0) {
    Fail(failure);
  }
}

// True when a re-install would change nothing: the staged components and
// PAM configuration equal the installed ones and the committed daemon
// answers with its generation.
bool InstalledAndHealthy(const std::vector<std::string>& targets) {
  if (Disabled()) return false;
  const char* staged[] = {"helper", "pam", "pam-config"};
  for (size_t i = 0; i < 3; ++i) {
    auto ours = Contents(Staged(staged[i]));
    auto theirs = Contents(targets[i]);
    if (!ours || !theirs || *ours != *theirs) return false;
  }
  auto state = Contents(paths::InstallationState()).value_or("");
  Json parsed = Json::parse(state, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return false;
  auto generation = ReadString(parsed, "generation");
  if (!generation || !Installation().IsCommittedGeneration(*generation)) return false;
  // Named boundary: a service that fails verification is an answer (not
  // healthy), not a failure.
  try {
    VerifyInstalledService(*generation);
    return true;
  } catch (const HelperError&) {
    return false;
  }
}

void InstallLocked(bool enable) {
  if (!enable && Disabled()) Fail(messages::kPrintingRemoved);

  // An installed helper that verifies and is newer than this release wins;
  // one that does not verify is simply replaced.
  if (Present(paths::InstalledHelper())) {
    platform::InfoPlist info;
    // Named boundary: a helper that does not verify has no version to keep.
    try {
      info = VerifyComponent(paths::InstalledHelper(), build::kHelperIdentifier);
    } catch (const HelperError&) {
      info = {};
    }
    if (BundleVersion(info) > build::kBuildNumber) Fail(messages::kDowngrade);
  }

  std::error_code error;
  std::filesystem::remove_all(paths::StagingDirectory(), error);
  if (error) Fail(messages::kCannotClearStaging);
  Directory(paths::StagingDirectory());
  if (::chmod(paths::StagingDirectory().c_str(), 0700) != 0) Fail(messages::kCannotSecureStaging);

  const std::string self = OwnExecutable();
  CopySigned(self, Staged("helper"), build::kHelperIdentifier);
  CopySigned(std::filesystem::path(self).parent_path() / "pam-quillpost.so", Staged("pam"),
             build::kPamModuleIdentifier);
  if (BundleVersion(VerifyComponent(Staged("pam"), build::kPamModuleIdentifier)) !=
      build::kBuildNumber) {
    Fail(messages::kMixedRelease);
  }
  WriteStaged(Staged("pam-config"), PamConfigurationText(), messages::kCannotStagePam);

  const std::string operation = enable ? "--enable" : "--install";
  MSPrinterInstallation installation = Installation();
  if (InstalledAndHealthy(installation.targets())) {
    CompleteInstallerOperation(operation);
    return;
  }

  const std::string generation = NewUuidText(messages::kCannotStageLaunchDaemon);
  WriteStaged(Staged("definition"), ServiceDefinitionText(generation),
              messages::kCannotStageLaunchDaemon);
  installation.InstallFiles(
      {Staged("helper"), Staged("pam"), Staged("pam-config"), Staged("definition")}, generation,
      StopInstalledService, StartInstalledService,
      [&generation] { VerifyInstalledService(generation); });
  if (::unlink(paths::DisabledMarker().c_str()) != 0 && errno != ENOENT) {
    Fail(messages::kCannotEnable);
  }
  CompleteInstallerOperation(operation);
}

void RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail(messages::kCannotRemoveComponent);
}

// Removes `path` and then its parent while they are empty directories.
void RemoveEmptyDirectories(const std::string& path, int levels) {
  std::string directory = path;
  for (int i = 0; i < levels && ::rmdir(directory.c_str()) == 0; ++i) {
    directory = ParentDirectory(directory);
  }
}

// A printing system whose socket is not there runs no queue to remove.
bool PrintingSystemAbsent() {
  struct stat info {};
  return ::lstat(paths::PrintingSystemSocket().c_str(), &info) != 0 && errno == ENOENT;
}

void UninstallLocked() {
  if (!ReplaceFileAtomically(paths::DisabledMarker(), messages::kDisabledMarkerText, 0644) ||
      ::chmod(paths::DisabledMarker().c_str(), 0644) != 0) {
    Fail(messages::kCannotRecordRemoval);
  }
  SyncPath(paths::DisabledMarker());
  SyncPath(paths::SupportDirectory());
  StopInstalledService();
  LoadJournal();
  if (!(JournalEmpty() && PrintingSystemAbsent())) RemoveUnjournaledQueues(0);
  if (!JournalEmpty()) Fail(messages::kQueuesRemain);
  // Both definitions: the machine may have booted another way since the
  // installation.
  RemoveFile(paths::LaunchDaemonDefinition());
  RemoveFile(paths::SystemdUnitFile());
  RemoveFile(paths::PamConfiguration());
  RemoveFile(paths::HelperSocket());
  // Named boundary: the service manager forgets the service at its next
  // reload or boot all the same.
  try {
    InstalledServiceManager()->Forget();
  } catch (const HelperError&) {
  }
  std::error_code error;
  std::filesystem::remove_all(paths::ToolsDirectory(), error);
  if (error) Fail(messages::kCannotRemoveHelperFiles);
  for (const std::string& entry :
       {paths::CleanupJournal(), paths::InstallationState(), paths::DaemonLock(),
        paths::DaemonLog(), paths::BackupDirectory()}) {
    RemoveTreeQuietly(entry);
  }
  // Ours when empty: the stand-in's definitions directory and its parent,
  // the directory the tools directory was made in.
  RemoveEmptyDirectories(ParentDirectory(paths::LaunchDaemonDefinition()), 2);
  RemoveEmptyDirectories(ParentDirectory(paths::ToolsDirectory()), 1);
  CompleteInstallerOperation("--uninstall");
}

}  // namespace

void Install(bool enable) {
  if (::geteuid() != 0 || std::string(build::kSigningTeamIdentifier).empty()) {
    Fail(messages::kApprovalRequired);
  }
  CreatedDirectories created;
  created.Make(paths::ToolsDirectory());
  created.Make(paths::SupportDirectory());
  // Where launchd is missing, the definitions directory (and in a private
  // root the PAM directory) may not exist yet; the same rule holds for
  // them.
  created.Make(ParentDirectory(ServiceDefinition()));
  created.Make(ParentDirectory(paths::PamConfiguration()));
  InstallationLock lock = LockInstallation();
  // Gone before the lock is let go, whatever happened.
  const StagedFiles staged;
  InstallLocked(enable);
}

void Uninstall() {
  if (::geteuid() != 0) Fail(messages::kRemovalApproval);
  Directory(paths::SupportDirectory());
  InstallationLock lock = LockInstallation();
  // Named boundary: a removal that fails restarts the service it stopped,
  // and reports its own failure, not the restart's.
  try {
    UninstallLocked();
  } catch (const HelperError&) {
    try {
      StartInstalledService();
    } catch (const HelperError&) {
    }
    throw;
  }
}

}  // namespace quillpost::helper
