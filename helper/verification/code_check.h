// Whether a running process is code of ours signed under a given identifier.
#pragma once

#include <string_view>

#include "build_settings.h"
#include "code_signature.h"

namespace quillpost::helper {

// Checks the running image of `code` against the Developer ID requirement
// for `identifier` and `team` (this build's team unless a test names
// another). Raises "The printer helper requires a Developer ID signed
// build." when the team is empty, "Invalid signing requirement." when the
// requirement does not compile, "Untrusted printer client." when the code
// does not meet it. The caller keeps `code`.
void CheckCode(const platform::RunningCode& code, std::string_view identifier,
               std::string_view team = build::kSigningTeamIdentifier);

}  // namespace quillpost::helper
