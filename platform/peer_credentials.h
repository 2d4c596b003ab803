// Who is on the other end of a connected Unix-domain socket, as the kernel
// recorded it when the connection (or, for a listener, listen()) was made.
#pragma once

#include <sys/types.h>

#include <optional>

#include "unique_fd.h"

namespace quillpost::platform {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;  // effective user id
  gid_t gid = 0;  // effective group id
};

// The peer's credentials, or nothing when the kernel cannot tell.
std::optional<PeerCredentials> PeerCredentialsOf(int socket);

// A process descriptor (pidfd) naming exactly the peer process, so that a
// later check cannot be fooled by a reused process id. Invalid when the peer
// has already exited or cannot be pinned.
UniqueFd PeerProcessHandle(int socket);

// True when the process that `handle` pins (with id `pid`) itself holds the
// other end of the connected Unix-domain `socket`, on a descriptor marked
// close-on-exec. An exec closes such descriptors, so one that is still
// marked was opened (or marked) by the program the process runs now, not
// inherited across an exec from the program that connected. False when the
// kernel cannot say (for example without socket diagnostics).
bool PeerHoldsOwnEnd(int socket, int handle, pid_t pid);

}  // namespace quillpost::platform
