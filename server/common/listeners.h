// The printer's listening sockets.
#pragma once

#include "unique_fd.h"

namespace quillpost {

// Binds and listens on the first address of `host_name` (null: the wildcard
// address) in `family` (AF_INET or AF_INET6) at `port`. Returns the socket,
// invalid with errno set on failure.
platform::UniqueFd open_listener(const char* host_name, int family, int port);

}  // namespace quillpost
