// One loop for writing a whole buffer to a descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace quillpost::platform {

// Writes every byte of `data` to `fd`, going on after short writes and
// retrying a write interrupted by a signal. Returns true once all is
// written; false with errno set when a write fails (ENOSPC when one wrote
// nothing), in which case part of the data may have been written.
inline bool WriteAll(int fd, const void* data, size_t length) noexcept {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

inline bool WriteAll(int fd, std::string_view text) noexcept {
  return WriteAll(fd, text.data(), text.size());
}

}  // namespace quillpost::platform
