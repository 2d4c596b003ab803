// The installer commands of the command line, run as root in a short-lived
// process that holds the install lock throughout.
#pragma once

namespace quillpost::helper {

// "--install" (enable false) and "--enable" (enable true).
void Install(bool enable);
// "--uninstall".
void Uninstall();

}  // namespace quillpost::helper
