// Builds the code directory over the ELF image and appends it with its CMS
// signature and the trailer.
#include "code_signing.h"

#include "elf_image.h"
#include "signature_format.h"

namespace quillpost::platform {

// Digests the ELF image alone, wraps its length, digest and identifier in a code directory, signs
// that directory rather than the image itself, and returns image plus signature; a failure at any
// step returns nothing, so no partly signed bytes get out.
std::optional<std::string> SignImage(std::string_view file, std::string_view identifier,
                                     const SigningIdentity& identity, std::string* error) {
  if (!ValidSigningIdentifier(identifier)) {
    *error = "the identifier must be 1 to 255 letters, digits, '.', '-' or '_'";
    return std::nullopt;
  }
  auto elf = ReadElfImage(file);
  if (!elf) {
    *error = "not a 64-bit little-endian ELF file";
    return std::nullopt;
  }
  if (elf->image_end != file.size()) {
    auto old = SplitSignedFile(file);
    // Extra bytes pass only if they split as a signature whose code length equals the image end:
    // with an image end of 1000 in a 1200-byte file, it must be 1000.
    if (!old || old->code_length != elf->image_end) {
      *error = "the file has data after its ELF image that is not a signature";
      return std::nullopt;
    }
  }
  // Digest, size and output all come from this view, so an old signature is neither signed over
  // nor copied.
  const std::string_view image = file.substr(0, elf->image_end);
  auto digest = DigestOf(image);
  if (!digest) {
    *error = "cannot compute the digest";
    return std::nullopt;
  }
  auto directory = EncodeCodeDirectory({std::string(identifier), image.size(), *digest});
  if (!directory) {
    *error = "cannot encode the code directory";
    return std::nullopt;
  }
  auto cms = SignContent(*directory, identity, error);
  if (!cms) return std::nullopt;
  if (cms->size() > kMaxSignatureCmsSize) {
    *error = "the signature is too large (too many or too large certificates)";
    return std::nullopt;
  }
  std::string signed_file(image);
  signed_file += EncodeSignature(*directory, *cms);
  return signed_file;
}

}  // namespace quillpost::platform
