// Unix-domain socket addresses. A path that does not fit is refused rather
// than cut: a shortened path names a different file.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>

namespace quillpost::helper {

// The address for `path`, or nothing when the path is empty, holds a NUL
// byte or is too long for sun_path with its terminating NUL.
std::optional<sockaddr_un> UnixAddress(const std::string& path);

}  // namespace quillpost::helper
