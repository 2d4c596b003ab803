/*
 * Carries out installing, enabling and removing the printer helper, one at a time under the
 * installation lock. An install stages copies of the running executable and its PAM module,
 * compares them with what is installed, and hands them to the installation only when something
 * differs or the daemon does not answer. A removal records itself first, stops the daemon, empties
 * the queue journal and then deletes the files. Steps report trouble by raising, and the two
 * public functions clean up before passing the error on.
 */
#include "installer_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
#include "queue_journal.h"
#include "signed_copy.h"
#include "uuid_text.h"

namespace quillpost::helper {
namespace {

std::string Staged(const char* name) { return paths::StagingDirectory() + "/" + name; }

// The whole regular file, or nothing when it is missing, unreadable or not
// a regular file (what stands in a component's place may be anything).
std::optional<std::string> Contents(const std::string& path) {
  // O_NONBLOCK matters because a FIFO in the component's place would otherwise block the open.
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
}

void RemoveTreeQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string OwnExecutable() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink cuts a long path short without an error and adds no terminator, so a full buffer
  // counts as failure: 4095 bytes are accepted, 4096 are not.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) Fail(messages::kCannotResolveSelf);
  return std::string(buffer, static_cast<size_t>(n));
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
  // The staged names follow the order of the first three targets. The fourth, the launch daemon
  // definition, is left out because it carries a new generation with every install and would never
  // match.
  for (size_t i = 0; i < 3; ++i) {
    auto ours = Contents(Staged(staged[i]));
    auto theirs = Contents(targets[i]);
    if (!ours || !theirs || *ours != *theirs) return false;
  }
  // A missing state file becomes empty text, which parses to no object and so leads to a full
  // install.
  auto state = Contents(paths::InstallationState()).value_or("");
  Json parsed = Json::parse(state, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return false;
  auto generation = ReadString(parsed, "generation");
  if (!generation || !Installation().IsCommittedGeneration(*generation)) return false;
  try {
    // When the daemon is silent this uses up the whole readiness wait before the full install goes
    // ahead.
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
    try {
      info = VerifyComponent(paths::InstalledHelper(), build::kHelperIdentifier);
    } catch (const HelperError&) {
      info = {};
    }
    // Only a strictly higher build is refused: with build 12 installed, release 11 stops here
    // while 12 may be installed again.
    if (BundleVersion(info) > build::kBuildNumber) Fail(messages::kDowngrade);
  }

  std::error_code error;
  // Staging starts empty, so nothing from an interrupted run can end up in this one.
  std::filesystem::remove_all(paths::StagingDirectory(), error);
  if (error) Fail(messages::kCannotClearStaging);
  Directory(paths::StagingDirectory());
  if (::chmod(paths::StagingDirectory().c_str(), 0700) != 0) Fail(messages::kCannotSecureStaging);

  const std::string self = OwnExecutable();
  CopySigned(self, Staged("helper"), build::kHelperIdentifier);
  CopySigned(std::filesystem::path(self).parent_path() / "pam-quillpost.so", Staged("pam"),
             build::kPamModuleIdentifier);
  // CopySigned has already checked the identity; this second call is for the version, which must
  // match the helper's own build.
  if (BundleVersion(VerifyComponent(Staged("pam"), build::kPamModuleIdentifier)) !=
      build::kBuildNumber) {
    Fail(messages::kMixedRelease);
  }
  WriteStaged(Staged("pam-config"), PamConfigurationText(), messages::kCannotStagePam);

  const std::string operation = enable ? "--enable" : "--install";
  MSPrinterInstallation installation = Installation();
  // This compares staged files, so it has to follow the staging. While printing is disabled it is
  // false, which sends "--enable" on to the step that removes the marker.
  if (InstalledAndHealthy(installation.targets())) {
    CompleteInstallerOperation(operation);
    return;
  }

  // The same fresh generation goes into the definition and the verification, so an old daemon that
  // still answers cannot pass for the new one.
  const std::string generation = NewUuidText(messages::kCannotStageLaunchDaemon);
  WriteStaged(Staged("launchd.plist"), LaunchDaemonDefinitionText(generation),
              messages::kCannotStageLaunchDaemon);
  installation.InstallFiles(
      {Staged("helper"), Staged("pam"), Staged("pam-config"), Staged("launchd.plist")}, generation,
      StopInstalledService, StartInstalledService,
      [&generation] { VerifyInstalledService(generation); });
  // The marker goes only after the installation has succeeded; a failed "--enable" leaves printing
  // disabled.
  if (::unlink(paths::DisabledMarker().c_str()) != 0 && errno != ENOENT) {
    Fail(messages::kCannotEnable);
  }
  CompleteInstallerOperation(operation);
}

void RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail(messages::kCannotRemoveComponent);
}

void UninstallLocked() {
  // The removal is on disk before anything is deleted, so a crash part-way leaves it recorded.
  if (!ReplaceFileAtomically(paths::DisabledMarker(), messages::kDisabledMarkerText, 0644) ||
      ::chmod(paths::DisabledMarker().c_str(), 0644) != 0) {
    Fail(messages::kCannotRecordRemoval);
  }
  SyncPath(paths::DisabledMarker());
  SyncPath(paths::SupportDirectory());
  // The daemon has to stop before this process works on the journal, whose mutex guards only the
  // threads of one process.
  StopInstalledService();
  {
    std::lock_guard<std::recursive_mutex> guard(StateLock());
    // Loading also runs a retry pass that tries to delete the journaled queues; no lease is live
    // here, so none is skipped as a session's.
    LoadJournal();
    // User id 0 selects queues by the naming scheme alone, whoever owns them.
    RemoveUnjournaledQueues(0);
    // Stopping here keeps the helper and the journal in place, so the removal can be tried again.
    if (!Records().empty()) Fail(messages::kQueuesRemain);
  }
  RemoveFile(paths::LaunchDaemonDefinition());
  RemoveFile(paths::PamConfiguration());
  RemoveFile(paths::HelperSocket());
  std::error_code error;
  std::filesystem::remove_all(paths::ToolsDirectory(), error);
  if (error) Fail(messages::kCannotRemoveHelperFiles);
  for (const std::string& entry :
       {paths::CleanupJournal(), paths::InstallationState(), paths::DaemonLock(),
        paths::DaemonLog(), paths::BackupDirectory()}) {
    // These leftovers are removed as far as possible; a failure here does not fail the removal.
    RemoveTreeQuietly(entry);
  }
  CompleteInstallerOperation("--uninstall");
}

}  // namespace

void Install(bool enable) {
  if (::geteuid() != 0 || std::string(build::kSigningTeamIdentifier).empty()) {
    Fail(messages::kApprovalRequired);
  }
  Directory(paths::ToolsDirectory());
  Directory(paths::SupportDirectory());
  // Where launchd is missing, the definitions directory (and in a private
  // root the PAM directory) may not exist yet; the same rule holds for them.
  Directory(ParentDirectory(paths::LaunchDaemonDefinition()));
  Directory(ParentDirectory(paths::PamConfiguration()));
  // The lock lives until the function returns, so staging is cleared under it on success and on
  // failure alike.
  InstallationLock lock = LockInstallation();
  try {
    InstallLocked(enable);
  } catch (...) {
    RemoveTreeQuietly(paths::StagingDirectory());
    throw;
  }
  RemoveTreeQuietly(paths::StagingDirectory());
}

void Uninstall() {
  if (::geteuid() != 0) Fail(messages::kRemovalApproval);
  Directory(paths::SupportDirectory());
  InstallationLock lock = LockInstallation();
  try {
    UninstallLocked();
  } catch (const HelperError&) {
    try {
      // Brings the daemon back after a failed removal, which does nothing once its definition is
      // deleted. A second error is dropped so that the caller sees the first; the disabled marker
      // is not taken back.
      StartInstalledService();
    } catch (const HelperError&) {
    }
    throw;
  }
}

}  // namespace quillpost::helper
