// Fresh UUID strings, written as the platform writes them.
#pragma once

#include <string>

namespace quillpost::helper {

// A random (version 4) UUID in upper-case canonical form, e.g.
// "5B0A4C1E-7D2F-4E3A-9B1C-0123456789AB". Raises "Printer helper failed."
// when the system has no random bytes to give.
std::string NewUuid();

}  // namespace quillpost::helper
