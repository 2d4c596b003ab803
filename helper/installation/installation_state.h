// The installation on disk: its targets, its state file and its backup, and
// the transaction that replaces the targets all or nothing. Every query
// reads the disk afresh, nothing is cached; the queries never raise.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "message_channel.h"

namespace quillpost::helper {

// A stop, activate or verify step supplied by the installer; it reports
// failure by raising.
using InstallationAction = std::function<void()>;

class MSPrinterInstallation {
 public:
  // No disk access. The installation state file is appended to `targets`.
  MSPrinterInstallation(const std::string& root, std::vector<std::string> targets, uid_t owner);

  // True when `generation` is non-empty, is the state file's generation and
  // the installation on disk is complete. Never raises.
  bool IsCommittedGeneration(const std::string& generation) const;

  // Why the service cannot be reached: "service-unavailable" when an
  // installer holds the lock or the installation is complete,
  // "repair-required" when something of it is present, else
  // "setup-required". Never raises.
  std::string UnavailableCodeWhileLocked(bool locked) const;

  // Called after each durable step of the transaction ("journaled",
  // "pending", "component-N", "activated", "verified", "committed"). No
  // effect in the product; the test build can fail or die there.
  void Checkpoint(const std::string& label) const;

  // Removes the backup directory and everything in it, if present.
  void ClearBackup() const;

  // Finishes an earlier transaction from its journal: accepts it when it
  // had committed, otherwise stops the service, restores every target as it
  // was and activates the service again. A failed restore leaves the state
  // "repair-required" and the backup in place for the next attempt.
  void RecoverStopping(const InstallationAction& stop, const InstallationAction& activate) const;

  // Replaces the targets with `files` (ordered like the targets, without
  // the state file) under `generation`: backs up and journals, stops,
  // copies, activates, verifies and commits by writing the state "ready".
  // Any failure before the commit is rolled back and raised.
  void InstallFiles(const std::vector<std::string>& files, const std::string& generation,
                    const InstallationAction& stop, const InstallationAction& activate,
                    const InstallationAction& verify) const;

  const std::vector<std::string>& targets() const { return _targets; }

 private:
  std::vector<std::string> _targets;
  std::string _statePath;
  std::string _backup;
  std::string _journal;
  uid_t _owner;
};

// The system's installation: the support directory as root, owned by root,
// with the helper, the PAM module, the PAM configuration and the service
// definition (the systemd unit where systemd runs, else the launch daemon
// definition) as targets, in that order.
MSPrinterInstallation Installation();

// lstat without following a final link: true when something is there, false
// for ENOENT; raises "Cannot inspect printer installation files." otherwise.
bool Present(const std::string& path);

// The JSON object in the file, nothing when the file is absent; raises
// "Printer installation state is unreadable." when it cannot be read or
// holds no JSON object.
std::optional<Json> ReadObject(const std::string& path);

}  // namespace quillpost::helper
