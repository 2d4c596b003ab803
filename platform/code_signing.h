// Signing a component: the bytes of an ELF file in, the same ELF image with
// a fresh signature appended out. Used by the signing tool and by tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "signature_cms.h"

namespace quillpost::platform {

// `file` must be an ELF file, unsigned or carrying one of our signatures
// (which is replaced). Anything else after the ELF image is refused rather
// than dropped. Nothing, with `error` set, on failure.
std::optional<std::string> SignImage(std::string_view file, std::string_view identifier,
                                     const SigningIdentity& identity, std::string* error);

}  // namespace quillpost::platform
