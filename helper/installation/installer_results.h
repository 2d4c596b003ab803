// Installer completion records: proof for the application, which cannot see
// an administrator's run, that an installer command finished.
#pragma once

#include <string>

#include "message_channel.h"

namespace quillpost::helper {

// Replaces the record of `operation` ("--install", "--enable" or
// "--uninstall") in the installer results directory with a fresh one, by
// rename of a complete file. Raises "Cannot create helper directory.",
// "Unsafe helper directory permissions.", "Cannot prepare installer
// completion record." or "Cannot record installer completion.".
void CompleteInstallerOperation(const std::string& operation);

// The record of `operation` (already one of the three flags) when it and its
// directories are root's and closed to others: {} when there is none,
// {"invalid": true} when it is empty, larger than 4096 bytes or no JSON
// object. Raises "Cannot inspect installer result directory.", "Untrusted
// installer result directory.", "Cannot read installer completion record."
// or "Untrusted installer completion record.".
Json InstallerResult(const std::string& operation);

// "--installer-result": prints InstallerResult as one message line.
void PrintInstallerResult(const std::string& operation);

}  // namespace quillpost::helper
