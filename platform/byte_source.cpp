/*
 * Serves exact byte ranges from a string view or a descriptor; both reads check the range against
 * the size first, then fill the caller's string.
 */
#include "byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillpost::platform {
namespace {

bool Within(uint64_t offset, uint64_t length, uint64_t size) {
  // Subtracting, not adding, keeps a huge offset plus length from wrapping: size 10, offset 8 and
  // length 3 fail as 3 > 2. The first test keeps the subtraction from going below zero.
  return offset <= size && length <= size - offset;
}

}  // namespace

bool BufferSource::ReadAt(uint64_t offset, uint64_t length, std::string& out) const {
  if (!Within(offset, length, bytes_.size())) return false;
  out.assign(bytes_.substr(offset, length));
  return true;
}

std::optional<FileSource> FileSource::Of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
  return FileSource(fd, static_cast<uint64_t>(info.st_size));
}

bool FileSource::ReadAt(uint64_t offset, uint64_t length, std::string& out) const {
  if (!Within(offset, length, size_)) return false;
  // A failure after this leaves `out` resized and perhaps partly filled.
  out.resize(length);
  uint64_t done = 0;
  while (done < length) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file shrank under us
    done += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace quillpost::platform
