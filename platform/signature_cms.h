// The CMS (PKCS#7) SignedData that binds a code directory to a certificate:
// made by the signing tool, opened by the verifier. Opening checks only that
// one signer's key signed these exact bytes; whom to trust is the
// requirement's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "openssl_ptr.h"

namespace quillpost::platform {

// PEM texts of the signer's private key, its certificate and the issuing
// certificates to carry along (one or more, leaf's issuer first).
struct SigningIdentity {
  std::string key_pem;
  std::string certificate_pem;
  std::string chain_pem;
};

// A detached SignedData over `content` in DER, or nothing with `error` set.
std::optional<std::string> SignContent(std::string_view content, const SigningIdentity& identity,
                                       std::string* error);

struct CmsSigner {
  X509Ptr signer;                     // the certificate whose key signed
  std::vector<X509Ptr> certificates;  // every certificate the CMS carries
};

// Nothing unless `der` is exactly one detached SignedData with exactly one
// signer whose signature over `content` verifies.
std::optional<CmsSigner> OpenSignedContent(std::string_view der, std::string_view content);

// Every certificate in a PEM text; empty when there is none or it is broken.
std::vector<X509Ptr> CertificatesFromPem(std::string_view pem);

}  // namespace quillpost::platform
