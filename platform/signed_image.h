// Whether a component file carries an intact signature of ours: a trailer at
// the very end, a CMS signature over the code directory before it, and a
// code directory whose digest matches every byte of the ELF image before it
// (and nothing else lies between). Whom the signer is trusted as is left to
// the requirement.
//
// The checks run in order of cost, so a file that cannot be a signed
// component costs almost nothing: the 16-byte trailer and its lengths, then
// the signature itself (at most kMaxSignatureSize bytes), and only then the
// image, whose ELF tables are read a block at a time and whose digest is
// taken in pieces of kDigestPieceSize bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "byte_source.h"
#include "signature_cms.h"
#include "signature_format.h"

namespace quillpost::platform {

inline constexpr size_t kDigestPieceSize = 64 * 1024;
// A property list larger than this is not one of ours.
inline constexpr size_t kMaxInfoPlistSize = 64 * 1024;

// What the signature at the end of a file says, before its image is read.
struct SignatureHead {
  CodeDirectory directory;
  CmsSigner signer;
};

struct SignedImage {
  CodeDirectory directory;
  CmsSigner signer;
  std::optional<std::string> info_plist;
};

// Reads only the trailer and the signature: nothing when the file ends in
// no signature of ours, its code directory is malformed or does not cover
// exactly the bytes before the signature, or its CMS does not verify over
// the code directory.
std::optional<SignatureHead> ReadSignatureHead(const ByteSource& file);

// Checks the image `head` covers: exactly one ELF image, every byte of which
// hashes to the code directory's digest. Every byte the checks look at (ELF
// tables, property list) is compared with what the digest saw, so a file
// changed while it is read cannot pass with bytes that were never hashed.
std::optional<SignedImage> CheckSignedImage(const ByteSource& file, SignatureHead head);

// Both of the above, in order.
std::optional<SignedImage> ReadSignedImage(const ByteSource& file);
std::optional<SignedImage> ReadSignedImage(std::string_view file);

}  // namespace quillpost::platform
