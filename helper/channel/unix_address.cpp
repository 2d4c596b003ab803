/*
 * Validates the path before copying it into a zeroed address.
 */
#include "unix_address.h"

#include <cstring>

namespace quillpost::helper {

std::optional<sockaddr_un> UnixAddress(const std::string& path) {
  sockaddr_un address{};
  // Equal length is refused too: Linux's 108-byte sun_path takes 107 characters.
  if (path.empty() || path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace quillpost::helper
