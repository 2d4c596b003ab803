/*
 * Joins fixed certificate conditions and the two caller values, each inside its own quotes, with
 * "and", so code must meet every condition.
 */
#include "signing_requirement.h"

namespace quillpost::helper {

std::string SigningRequirement(std::string_view team, std::string_view identifier) {
  std::string text =
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
      "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] "
      "= \"";
  text += team;
  text += "\" and identifier \"";
  text += identifier;
  text += "\"";
  return text;
}

}  // namespace quillpost::helper
