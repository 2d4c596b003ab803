// The designated requirement every component and client is held to.
#pragma once

#include <string>
#include <string_view>

namespace quillpost::helper {

// The Developer ID requirement for code signed by `team` under `identifier`:
// chains to the anchor, carries the Developer ID intermediate and leaf
// markers, the leaf's organisational unit is `team`, the signing identifier
// is `identifier`.
std::string SigningRequirement(std::string_view team, std::string_view identifier);

}  // namespace quillpost::helper
