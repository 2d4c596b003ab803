// The compiled form of a signing requirement, and its evaluation against a
// signer. Private to the code-signature layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "code_signature.h"
#include "openssl_ptr.h"
#include "signature_cms.h"

namespace quillpost::platform {

struct CodeRequirement::State {
  struct Clause {
    enum class Kind { kAnchor, kIdentifier, kCertificateField, kCertificateSubjectUnit };
    Kind kind;
    size_t certificate = 0;  // 0 the leaf, 1 its issuer, and so on
    std::string text;        // identifier or organisational unit
    Asn1ObjectPtr field;     // extension OID
  };
  std::vector<Clause> clauses;
  std::vector<X509Ptr> anchors;  // empty: nothing chains to the anchor
};

// True when a signature for `identifier` by `signer` meets every clause.
bool RequirementMet(const CodeRequirement::State& requirement, std::string_view identifier,
                    const CmsSigner& signer);

}  // namespace quillpost::platform
