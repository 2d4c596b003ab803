// Bytes read by offset, from a buffer or from an open file, so the signature
// readers take only the pieces they look at and never need a whole file in
// memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost::platform {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Replaces `out` with exactly `length` bytes from `offset`; false when
  // they reach past the end or cannot be read. Callers bound `length`.
  virtual bool ReadAt(uint64_t offset, uint64_t length, std::string& out) const = 0;
};

// A view of bytes the caller keeps alive.
class BufferSource final : public ByteSource {
 public:
  explicit BufferSource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, uint64_t length, std::string& out) const override;

 private:
  std::string_view bytes_;
};

// A regular file open for reading, read with pread so the descriptor's
// position never matters. Its size is taken once, when the source is made:
// a file that shrinks afterwards fails the reads past its new end.
class FileSource final : public ByteSource {
 public:
  // Nothing unless `fd` is open on a regular file.
  static std::optional<FileSource> Of(int fd);
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint64_t length, std::string& out) const override;

 private:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

}  // namespace quillpost::platform
