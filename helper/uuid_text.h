// Fresh random identifiers in the platform's UUID text form.
#pragma once

#include <string>

namespace quillpost::helper {

// A random (version 4) UUID as 36 upper-case characters in 8-4-4-4-12 groups.
// Raises a helper error with `failure_message` when no randomness is to be had.
std::string NewUuidText(const char* failure_message);

}  // namespace quillpost::helper
