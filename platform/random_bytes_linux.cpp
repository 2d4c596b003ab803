// getrandom(2), where macOS has arc4random.
#include <sys/random.h>

#include <cerrno>

#include "random_bytes.h"

namespace quillpost::platform {

bool RandomBytes(void* out, size_t size) {
  auto* cursor = static_cast<unsigned char*>(out);
  while (size > 0) {
    // One call may fill less than asked, so the loop continues from where it stopped; a zero
    // return counts as failure, preventing endless retries.
    ssize_t n = ::getrandom(cursor, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    cursor += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace quillpost::platform
