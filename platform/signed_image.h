// Whether the bytes of a whole component file carry an intact signature of
// ours: a trailer at the very end, a code directory whose digest matches
// every byte of the ELF image before it (and nothing else lies between),
// and a CMS signature over that code directory. Whom the signer is trusted
// as is left to the requirement.
#pragma once

#include <optional>
#include <string_view>

#include "signature_cms.h"
#include "signature_format.h"

namespace quillpost::platform {

struct SignedImage {
  CodeDirectory directory;
  CmsSigner signer;
  std::optional<std::string_view> info_plist;  // a view into the file
};

// Nothing when the signature is missing, malformed or broken.
std::optional<SignedImage> ReadSignedImage(std::string_view file);

}  // namespace quillpost::platform
