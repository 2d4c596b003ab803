// The layout of the signature our signing tool appends after a component's
// ELF image, and its strict encoding and decoding:
//
//   [image][code directory][CMS SignedData over the code directory][trailer]
//
// The trailer (16 bytes: code directory length, CMS length, magic, all
// little-endian) sits at the very end so a verifier finds the rest from
// there. Nothing here decides trust; it only builds and splits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost::platform {

inline constexpr size_t kSignatureTrailerSize = 16;
inline constexpr size_t kMaxSigningIdentifierSize = 255;
// Far above a real signature (two certificates and one signer), far below
// anything that would make a reader allocate without bound.
inline constexpr size_t kMaxSignatureCmsSize = 64 * 1024;

using CodeDigest = std::array<unsigned char, 32>;  // SHA-256

// What the signature binds: which component, and the exact bytes before it.
struct CodeDirectory {
  std::string identifier;
  uint64_t code_length = 0;  // bytes covered, from the start of the file
  CodeDigest digest{};       // SHA-256 of those bytes
};

// A signing identifier is 1 to 255 characters of letters, digits, '.', '-'
// and '_', so it can never be mistaken for requirement syntax.
bool ValidSigningIdentifier(std::string_view identifier);

// Nothing when the identifier is not valid.
std::optional<std::string> EncodeCodeDirectory(const CodeDirectory& directory);
// Nothing unless `bytes` is exactly one well-formed code directory.
std::optional<CodeDirectory> DecodeCodeDirectory(std::string_view bytes);

// The bytes to append after the image: code directory, CMS and trailer.
std::string EncodeSignature(std::string_view code_directory, std::string_view cms);

// Where the parts of a signature lie, as its trailer states them.
struct SignatureLayout {
  uint64_t code_length = 0;  // bytes before the signature
  uint32_t directory_size = 0;
  uint32_t cms_size = 0;
};

// The layout stated by `trailer`, the last kSignatureTrailerSize bytes of a
// file of `file_size` bytes. Nothing when the magic is wrong or a length is
// out of bounds or reaches past the start of the file; so a file that
// cannot hold a signature is refused before anything else of it is read.
std::optional<SignatureLayout> ReadTrailer(std::string_view trailer, uint64_t file_size);

struct SignatureParts {
  uint64_t code_length = 0;  // bytes before the signature
  std::string_view code_directory;
  std::string_view cms;
};

// Splits a whole signed file into its parts (views into `file`). Nothing when
// the file ends in no trailer, or the trailer's lengths are out of bounds or
// reach past the start of the file.
std::optional<SignatureParts> SplitSignedFile(std::string_view file);

// SHA-256 of `bytes`; nothing if libcrypto fails.
std::optional<CodeDigest> DigestOf(std::string_view bytes);

}  // namespace quillpost::platform
