// The installation on disk: its targets, its state file and its backup. This
// build holds the read-only queries the relay and daemon need; every query
// reads the disk afresh, nothing is cached.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "message_channel.h"

namespace quillpost::helper {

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

  const std::vector<std::string>& targets() const { return _targets; }

 private:
  std::vector<std::string> _targets;
  std::string _statePath;
  std::string _backup;
  [[maybe_unused]] std::string _journal;  // read by the installation transaction
  uid_t _owner;
};

// The system's installation: the support directory as root, owned by root,
// with the helper, the PAM module, the PAM configuration and the launch
// daemon definition as targets, in that order.
MSPrinterInstallation Installation();

// lstat without following a final link: true when something is there, false
// for ENOENT; raises "Cannot inspect printer installation files." otherwise.
bool Present(const std::string& path);

// The JSON object in the file, nothing when the file is absent; raises
// "Printer installation state is unreadable." when it cannot be read or
// holds no JSON object.
std::optional<Json> ReadObject(const std::string& path);

}  // namespace quillpost::helper
