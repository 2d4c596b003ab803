/*
 * Accepts a file on disk as a component in narrowing steps: the identity must be in a fixed table,
 * the file must open as code, and its signature must meet the requirement built for that identity.
 * Only then is the signed property list returned, and BundleVersion can turn its version entry
 * into a bounded integer.
 */
#include "component_verification.h"

#include <array>
#include <cctype>

#include "build_settings.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "signing_requirement.h"

namespace quillpost::helper {
namespace {

constexpr std::array<const char*, 4> kComponentIdentities = {
    build::kHelperIdentifier, build::kPamModuleIdentifier, build::kAppIdentifier,
    build::kIppServerIdentifier};

bool IsComponentIdentity(const std::string& identity) {
  for (const char* known : kComponentIdentities) {
    if (identity == known) return true;
  }
  return false;
}

}  // namespace

platform::InfoPlist VerifyComponent(const std::string& path, const std::string& identity) {
  if (!IsComponentIdentity(identity)) Fail(messages::kUnknownComponentIdentity);
  auto code = platform::StaticCode::Open(path);
  if (!code) Fail(messages::kInvalidComponentExecutable);
  auto requirement = platform::CodeRequirement::Compile(
      SigningRequirement(build::kSigningTeamIdentifier, identity), build::kTrustAnchorPem);
  if (!requirement) Fail(messages::kInvalidComponentRequirement);
  if (!code->Satisfies(*requirement)) Fail(messages::kInvalidComponentSignature);
  auto plist = code->SignedInfoPlist();
  if (!plist) Fail(messages::kInvalidComponentSignature);
  return *plist;
}

long long BundleVersion(const platform::InfoPlist& plist) {
  auto found = plist.find("CFBundleVersion");
  if (found == plist.end()) return 0;
  const std::string& text = found->second;
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  // The sign is consumed here so the digit loop starts after it: "-12b3" gives -12, and a lone "-"
  // gives 0.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  // Saturate rather than overflow on an absurdly long number.
  constexpr long long kLimit = 1'000'000'000'000;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    // 999999999999 is still below the limit, so it can take one more digit and reach at most
    // 9999999999999. Later digits are skipped without changing the value.
    if (value < kLimit) value = value * 10 + (text[at] - '0');
  }
  return negative ? -value : value;
}

}  // namespace quillpost::helper
