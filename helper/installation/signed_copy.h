// Staging one signed component: a root-owned copy that is verified before
// it takes its final name.
#pragma once

#include <string>

namespace quillpost::helper {

// Copies the regular file `source` to `destination` + ".new" (owner root,
// mode 0755, flushed), checks it with VerifyComponent for `identity`, then
// renames it to `destination`. Raises the staging messages or the
// verification's error.
void CopySigned(const std::string& source, const std::string& destination,
                const std::string& identity);

}  // namespace quillpost::helper
