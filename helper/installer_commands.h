// The installer commands of the command line. Until the installation work is
// in this build they refuse honestly rather than pretend to succeed.
#pragma once

namespace quillpost::helper {

// "--install" (enable false) and "--enable" (enable true).
void Install(bool enable);
// "--uninstall".
void Uninstall();

}  // namespace quillpost::helper
