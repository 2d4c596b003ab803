// Whether a file on disk is one of this product's components, signed by our
// team under the expected identity.
#pragma once

#include <string>

#include "code_signature.h"

namespace quillpost::helper {

// Checks the file at `path` against the Developer ID requirement for
// `identity`, which must be HelperIdentifier, PamModuleIdentifier,
// AppIdentifier or IppServerIdentifier, and returns the information property
// list its signature covers (empty when it carries none). Raises "Unknown
// printer component identity." before opening anything, "Invalid component
// executable.", "Invalid component signing requirement." or "The printer
// component signature or identity is invalid.".
platform::InfoPlist VerifyComponent(const std::string& path, const std::string& identity);

// "CFBundleVersion" read as an integer the way the platform reads one: an
// optional sign and the leading digits; 0 when there are none.
long long BundleVersion(const platform::InfoPlist& plist);

}  // namespace quillpost::helper
