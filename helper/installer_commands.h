// The installer commands of the command line. Until the installation work is
// in this build they refuse honestly rather than pretend to succeed.
#pragma once

#include <string>

namespace quillpost::helper {

// "--install" (enable false) and "--enable" (enable true).
void Install(bool enable);
// "--uninstall".
void Uninstall();
// "--installer-result" OP: OP is already one of the three installer flags.
void PrintInstallerResult(const std::string& operation);
// "--verify-component" PATH IDENTIFIER.
void VerifyComponent(const std::string& path, const std::string& identifier);

}  // namespace quillpost::helper
