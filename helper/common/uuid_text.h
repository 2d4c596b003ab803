// Fresh random identifiers in the platform's UUID text form.
#pragma once

#include <string>

namespace quillpost::helper {

// A random (version 4) UUID as 36 upper-case characters in 8-4-4-4-12 groups,
// e.g. "5B0A4C1E-7D2F-4E3A-9B1C-0123456789AB". Raises a helper error with
// `failure_message` when the system has no random bytes to give.
std::string NewUuidText(const char* failure_message);

}  // namespace quillpost::helper
