// The client side of the helper socket.
#pragma once

#include "unique_fd.h"

namespace quillpost::helper {

// Connects to the helper socket. Returns an invalid descriptor, raising
// nothing, when no daemon can be reached there (no socket, refused). Raises
// "Untrusted printer helper service." unless the kernel vouches that the
// listening side runs as root. Sets no time-outs.
platform::UniqueFd Connect();

}  // namespace quillpost::helper
