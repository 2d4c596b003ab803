// The one way the helper makes and trusts its root-owned directories.
#pragma once

#include <string>

namespace quillpost::helper {

// Creates `path` with missing parents (mode 0755 for what is created), then
// requires a real directory owned by the effective user and writable by
// neither group nor others. Raises "Cannot create helper directory." or
// "Unsafe helper directory permissions.".
void Directory(const std::string& path);

}  // namespace quillpost::helper
