// One loop for reading a descriptor to its end.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quillpost::platform {

// Everything `fd` yields from where it stands to its end of file, going on
// after short reads and retrying a read interrupted by a signal. Nothing,
// with errno set, when a read fails, or (errno EFBIG) as soon as more than
// `limit` bytes have come, so a file that grows while it is read costs no
// more than the limit. A descriptor in non-blocking mode fails with EAGAIN
// when it has nothing more for now: this is for files, not for pipes.
inline std::optional<std::string> ReadAll(int fd, size_t limit = SIZE_MAX) {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    if (static_cast<size_t>(n) > limit - data.size()) {
      errno = EFBIG;
      return std::nullopt;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace quillpost::platform
