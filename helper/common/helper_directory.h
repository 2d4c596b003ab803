// The one way the helper makes and trusts its root-owned directories.
#pragma once

#include <string>

namespace quillpost::helper {

// Creates `path` with missing parents (mode 0755 for what is created,
// whatever the umask), then requires a real directory owned by the effective
// user and writable by neither group nor others. Raises "Cannot create
// helper directory." (also when a non-directory is in the way) or "Unsafe
// helper directory permissions.".
void Directory(const std::string& path);

}  // namespace quillpost::helper
