// Strict reading and writing of the code directory and the trailer: every
// length is bounded before use, and a directory must be consumed exactly.
#include "signature_format.h"

#include <openssl/evp.h>

#include <cstring>

namespace quillpost::platform {
namespace {

constexpr char kDirectoryMagic[4] = {'Q', 'P', 'C', 'D'};
constexpr uint32_t kDirectoryVersion = 1;
constexpr char kTrailerMagic[8] = {'Q', 'P', 'S', 'I', 'G', 'N', '\0', '\1'};
// magic, version, code length, digest, identifier length.
constexpr size_t kDirectoryFixedSize = 4 + 4 + 8 + 32 + 2;

// Writes the low `bytes` bytes, lowest first: 300 in two bytes becomes 0x2C, 0x01.
void PutLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The inverse of PutLittle. It does not check bounds, so callers must first make sure that `at +
// bytes` lies within `in`. Going through unsigned char keeps a byte of 0x80 or more from
// sign-extending over the higher bits.
uint64_t GetLittle(std::string_view in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

}  // namespace

// Limits names to ASCII letters, digits, dot, hyphen and underscore, independent of locale.
// Encoding and decoding both apply it, so they accept the same names.
bool ValidSigningIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > kMaxSigningIdentifierSize) return false;
  for (char c : identifier) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> EncodeCodeDirectory(const CodeDirectory& directory) {
  if (!ValidSigningIdentifier(directory.identifier)) return std::nullopt;
  std::string out(kDirectoryMagic, sizeof kDirectoryMagic);
  PutLittle(out, kDirectoryVersion, 4);
  PutLittle(out, directory.code_length, 8);
  out.append(reinterpret_cast<const char*>(directory.digest.data()), directory.digest.size());
  PutLittle(out, directory.identifier.size(), 2);
  out += directory.identifier;
  return out;
}

// Fixed offsets follow the encoder's order: magic 0, version 4, code length 8, digest 16,
// identifier length 48, identifier 50. The size check up front covers every fixed read and keeps
// the later subtraction from wrapping.
std::optional<CodeDirectory> DecodeCodeDirectory(std::string_view bytes) {
  if (bytes.size() < kDirectoryFixedSize) return std::nullopt;
  if (std::memcmp(bytes.data(), kDirectoryMagic, sizeof kDirectoryMagic) != 0) return std::nullopt;
  if (GetLittle(bytes, 4, 4) != kDirectoryVersion) return std::nullopt;
  CodeDirectory directory;
  directory.code_length = GetLittle(bytes, 8, 8);
  std::memcpy(directory.digest.data(), bytes.data() + 16, directory.digest.size());
  const uint64_t identifier_size = GetLittle(bytes, 48, 2);
  // The identifier must fill the rest exactly, so neither a cut-off directory nor one with extra
  // bytes decodes.
  if (bytes.size() - kDirectoryFixedSize != identifier_size) return std::nullopt;
  directory.identifier = std::string(bytes.substr(kDirectoryFixedSize));
  if (!ValidSigningIdentifier(directory.identifier)) return std::nullopt;
  return directory;
}

// Lays out directory, CMS, then the trailer with both lengths and the magic. The result goes after
// the code, and having the trailer last lets a reader find everything from the end of the file.
std::string EncodeSignature(std::string_view code_directory, std::string_view cms) {
  std::string out;
  out.reserve(code_directory.size() + cms.size() + kSignatureTrailerSize);
  out.append(code_directory);
  out.append(cms);
  PutLittle(out, code_directory.size(), 4);
  PutLittle(out, cms.size(), 4);
  out.append(kTrailerMagic, sizeof kTrailerMagic);
  return out;
}

std::optional<SignatureLayout> ReadTrailer(std::string_view trailer, uint64_t file_size) {
  if (trailer.size() != kSignatureTrailerSize || file_size < kSignatureTrailerSize)
    return std::nullopt;
  if (std::memcmp(trailer.data() + 8, kTrailerMagic, sizeof kTrailerMagic) != 0)
    return std::nullopt;
  // Both lengths are bounded before they are added, so the sum cannot wrap.
  const uint64_t directory_size = GetLittle(trailer, 0, 4);
  const uint64_t cms_size = GetLittle(trailer, 4, 4);
  // The smallest directory holds a one-character identifier, 50 + 1 = 51 bytes.
  if (directory_size < kDirectoryFixedSize + 1 ||
      directory_size > kDirectoryFixedSize + kMaxSigningIdentifierSize)
    return std::nullopt;
  if (cms_size == 0 || cms_size > kMaxSignatureCmsSize) return std::nullopt;
  const uint64_t before_trailer = file_size - kSignatureTrailerSize;
  if (directory_size + cms_size > before_trailer) return std::nullopt;
  // What is left in front is the code. With a 16-byte trailer, a file of 10000 bytes with a
  // 60-byte directory and a 2000-byte CMS has 9984 - 60 - 2000 = 7924 bytes of code.
  return SignatureLayout{before_trailer - directory_size - cms_size,
                         static_cast<uint32_t>(directory_size), static_cast<uint32_t>(cms_size)};
}

// Only locates the parts: the directory is not decoded and the CMS is not verified here. The
// substr offsets stay in range because ReadTrailer has checked both lengths against the file size.
std::optional<SignatureParts> SplitSignedFile(std::string_view file) {
  if (file.size() < kSignatureTrailerSize) return std::nullopt;
  auto layout = ReadTrailer(file.substr(file.size() - kSignatureTrailerSize), file.size());
  if (!layout) return std::nullopt;
  SignatureParts parts;
  parts.code_length = layout->code_length;
  parts.code_directory = file.substr(parts.code_length, layout->directory_size);
  parts.cms = file.substr(parts.code_length + layout->directory_size, layout->cms_size);
  return parts;
}

std::optional<CodeDigest> DigestOf(std::string_view bytes) {
  CodeDigest digest{};
  unsigned int size = 0;
  // SHA-256 yields 32 bytes, and the size comparison makes sure they fill the digest array
  // exactly.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace quillpost::platform
