/*
 * Turns the build settings into the file, tool and socket paths that the rest of the helper asks
 * for by function. What the helper keeps for itself lies directly under the support directory, its
 * installed components under the tools directory, and several functions hand back a setting
 * unchanged. Each call builds a new string and nothing is cached, so calls may come in any order,
 * but a caller that needs a c_str() beyond one expression must keep the string.
 */
#include "helper_paths.h"

#include "build_settings.h"

namespace quillpost::helper::paths {
namespace {

std::string InSupport(const char* name) { return SupportDirectory() + "/" + name; }

std::string Join(const std::string& directory, const std::string& name) {
  // Avoids a doubled slash when a directory setting already ends in one: "/a/" and "/a" with "b"
  // both give "/a/b". An empty directory gives "/b", a path at the root.
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace

std::string SupportDirectory() { return build::kSupportDirectory; }
std::string DaemonLock() { return InSupport("daemon.lock"); }
std::string CleanupJournal() { return InSupport("queues.json"); }
std::string InstallLock() { return InSupport("install.lock"); }
std::string InstallerNote() { return InSupport("installer.pid"); }
std::string DisabledMarker() { return InSupport("printing-disabled"); }
std::string InstallerResults() { return InSupport("installer-results"); }
std::string InstallationState() { return InSupport("installation.json"); }
std::string BackupDirectory() { return InSupport("installation-backup"); }
std::string StagingDirectory() { return InSupport("installation-stage"); }
std::string DaemonLog() { return InSupport("helper.log"); }
std::string ToolsDirectory() { return build::kToolsDirectory; }
std::string InstalledHelper() { return Join(ToolsDirectory(), "quillpost-printer-helper"); }
std::string InstalledPamModule() { return Join(ToolsDirectory(), "pam-quillpost.so"); }
std::string PamConfiguration() { return build::kPamConfiguration; }
std::string LaunchDaemonDefinition() {
  return Join(build::kLaunchDaemonsDirectory, std::string(build::kHelperIdentifier) + ".plist");
}
std::string SystemdUnitFile() { return Join(build::kSystemdUnitDirectory, build::kServiceUnit); }
std::string HelperSocket() { return build::kHelperSocket; }
std::string PrintingSystemSocket() { return build::kPrintingSystemSocket; }
std::string Lpadmin() { return build::kLpadmin; }
std::string Lsof() { return build::kLsof; }
std::string Launchctl() { return build::kLaunchctl; }
std::string Systemctl() { return build::kSystemctl; }
std::string SystemdBootedDirectory() { return build::kSystemdBootedDirectory; }

}  // namespace quillpost::helper::paths
