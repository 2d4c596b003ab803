// The helper's path table, built from the build settings of the binary this
// file is compiled into. Nothing here reads the environment.
#pragma once

#include <string>

namespace quillpost::helper::paths {

std::string SupportDirectory();
std::string DaemonLock();
std::string CleanupJournal();
std::string InstallLock();
std::string InstallerNote();
std::string DisabledMarker();
std::string InstallerResults();
std::string InstallationState();
std::string BackupDirectory();
std::string StagingDirectory();
std::string DaemonLog();
std::string ToolsDirectory();
std::string InstalledHelper();
std::string InstalledPamModule();
std::string PamConfiguration();
std::string LaunchDaemonDefinition();
// The unit file "quillpost-printer-helper.service" in the systemd unit
// directory.
std::string SystemdUnitFile();
std::string HelperSocket();
std::string PrintingSystemSocket();
std::string Lpadmin();
std::string Lsof();
std::string Launchctl();
std::string Systemctl();
// Exists exactly while systemd is the running init.
std::string SystemdBootedDirectory();

}  // namespace quillpost::helper::paths
