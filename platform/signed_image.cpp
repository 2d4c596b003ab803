// The checks in order of cost: trailer and lengths, ELF layout of the signed
// part, code directory, digest, and only then the CMS signature.
#include "signed_image.h"

#include "elf_image.h"

namespace quillpost::platform {

std::optional<SignedImage> ReadSignedImage(std::string_view file) {
  auto parts = SplitSignedFile(file);
  if (!parts) return std::nullopt;
  const std::string_view image = file.substr(0, parts->code_length);
  // Strict: the signed bytes are exactly one ELF image, so nothing unsigned
  // can hide between the program and its signature.
  auto elf = ReadElfImage(image);
  if (!elf || elf->image_end != image.size()) return std::nullopt;
  auto directory = DecodeCodeDirectory(parts->code_directory);
  if (!directory || directory->code_length != image.size()) return std::nullopt;
  auto digest = DigestOf(image);
  if (!digest || *digest != directory->digest) return std::nullopt;
  auto signer = OpenSignedContent(parts->cms, parts->code_directory);
  if (!signer) return std::nullopt;
  return SignedImage{std::move(*directory), std::move(*signer), elf->info_plist};
}

}  // namespace quillpost::platform
