#include "code_check.h"

#include "helper_error.h"
#include "helper_messages.h"
#include "signing_requirement.h"

namespace quillpost::helper {

void CheckCode(const platform::RunningCode& code, std::string_view identifier,
               std::string_view team) {
  // A build without a team would otherwise accept whatever the anchor signed.
  if (team.empty()) Fail(messages::kUnsignedBuild);
  auto requirement = platform::CodeRequirement::Compile(SigningRequirement(team, identifier),
                                                        build::kTrustAnchorPem);
  if (!requirement) Fail(messages::kInvalidRequirement);
  if (!code.Satisfies(*requirement)) Fail(messages::kUntrustedClient);
}

}  // namespace quillpost::helper
