/*
 * Verifies a signed file in two stages. The first works back from the trailer to the signature,
 * decodes the code directory and checks the CMS over the directory's raw bytes. The second parses
 * the image through a source that records what it hands out, then hashes the same range straight
 * from the file and compares each hashed piece with those records. The records must be complete
 * before hashing starts, so the ELF parse and the property list read come first. A failed step
 * yields nothing, without a reason.
 */
#include "signed_image.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "elf_image.h"

namespace quillpost::platform {
namespace {

struct Piece {
  uint64_t offset;
  std::string bytes;
};

// Remembers every read inside the image, so the digest pass can check that
// it sees the very bytes the ELF reader judged.
class RecordingSource final : public ByteSource {
 public:
  RecordingSource(const ByteSource& file, uint64_t image_size)
      : file_(file), image_size_(image_size) {}
  uint64_t size() const override { return image_size_; }
  bool ReadAt(uint64_t offset, uint64_t length, std::string& out) const override {
    // Subtracting after the first test cannot wrap, while offset + length could. With an image of
    // 100 bytes, offset 90 and length 20, 20 exceeds the 10 left and the read is refused, so the
    // ELF reader never sees signature bytes.
    if (offset > image_size_ || length > image_size_ - offset) return false;
    if (!file_.ReadAt(offset, length, out)) return false;
    pieces_.push_back({offset, out});
    return true;
  }
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  const ByteSource& file_;
  uint64_t image_size_;
  // Mutable because ReadAt is const in the interface yet has to record.
  mutable std::vector<Piece> pieces_;
};

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// True when `chunk`, read at `at`, agrees with every remembered piece it
// overlaps.
bool AgreesWithPieces(uint64_t at, std::string_view chunk, const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    // Only the overlap is compared. For a chunk at 65536 and a 10-byte piece at 65530, begin is
    // 65536 and end 65540: four bytes, from chunk index 0 and piece index 6.
    const uint64_t begin = std::max(at, piece.offset);
    const uint64_t end = std::min(at + chunk.size(), piece.offset + piece.bytes.size());
    if (begin >= end) continue;
    if (std::memcmp(chunk.data() + (begin - at), piece.bytes.data() + (begin - piece.offset),
                    end - begin) != 0)
      return false;
  }
  return true;
}

// SHA-256 of the first `length` bytes, read a piece at a time.
std::optional<CodeDigest> DigestInPieces(const ByteSource& file, uint64_t length,
                                         const std::vector<Piece>& pieces) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::string chunk;
  // An image of 150000 bytes is hashed as 65536, 65536 and 18928 bytes. Each chunk is checked
  // against the records before it enters the hash.
  for (uint64_t at = 0; at < length;) {
    const uint64_t size = std::min<uint64_t>(kDigestPieceSize, length - at);
    if (!file.ReadAt(at, size, chunk) || !AgreesWithPieces(at, chunk, pieces) ||
        EVP_DigestUpdate(context.get(), chunk.data(), chunk.size()) != 1)
      return std::nullopt;
    at += size;
  }
  CodeDigest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size())
    return std::nullopt;
  return digest;
}

}  // namespace

std::optional<SignatureHead> ReadSignatureHead(const ByteSource& file) {
  std::string trailer;
  if (file.size() < kSignatureTrailerSize ||
      !file.ReadAt(file.size() - kSignatureTrailerSize, kSignatureTrailerSize, trailer))
    return std::nullopt;
  auto layout = ReadTrailer(trailer, file.size());
  if (!layout) return std::nullopt;
  std::string signature;
  // The sum is widened to 64 bits so that two 32-bit lengths cannot wrap.
  if (!file.ReadAt(layout->code_length, uint64_t{layout->directory_size} + layout->cms_size,
                   signature))
    return std::nullopt;
  const std::string_view directory_bytes =
      std::string_view(signature).substr(0, layout->directory_size);
  auto directory = DecodeCodeDirectory(directory_bytes);
  // The trailer lies outside the signed content, so its length counts only if the signed directory
  // states the same one.
  if (!directory || directory->code_length != layout->code_length) return std::nullopt;
  auto signer = OpenSignedContent(std::string_view(signature).substr(layout->directory_size),
                                  directory_bytes);
  if (!signer) return std::nullopt;
  return SignatureHead{std::move(*directory), std::move(*signer)};
}

std::optional<SignedImage> CheckSignedImage(const ByteSource& file, SignatureHead head) {
  const uint64_t image_size = head.directory.code_length;
  RecordingSource image(file, image_size);
  // Strict: the signed bytes are exactly one ELF image, so nothing unsigned
  // can hide between the program and its signature.
  auto elf = ReadElfImage(image);
  if (!elf || elf->image_end != image_size) return std::nullopt;
  std::optional<std::string> info_plist;
  if (elf->info_plist) {
    // The size comes from the file, so it is bounded before anything is read by it.
    if (elf->info_plist->size > kMaxInfoPlistSize) return std::nullopt;
    info_plist.emplace();
    // Read through the recording source, not the file, so these bytes are also compared during
    // hashing.
    if (!image.ReadAt(elf->info_plist->offset, elf->info_plist->size, *info_plist))
      return std::nullopt;
  }
  auto digest = DigestInPieces(file, image_size, image.pieces());
  if (!digest || *digest != head.directory.digest) return std::nullopt;
  return SignedImage{std::move(head.directory), std::move(head.signer), std::move(info_plist)};
}

std::optional<SignedImage> ReadSignedImage(const ByteSource& file) {
  auto head = ReadSignatureHead(file);
  if (!head) return std::nullopt;
  return CheckSignedImage(file, std::move(*head));
}

std::optional<SignedImage> ReadSignedImage(std::string_view file) {
  return ReadSignedImage(BufferSource(file));
}

}  // namespace quillpost::platform
