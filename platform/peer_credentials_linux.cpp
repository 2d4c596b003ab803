// Peer credentials through SO_PEERCRED; the peer's process descriptor through
// SO_PEERPIDFD where the kernel has it, else pidfd_open of the credential's
// pid checked against that process's start time.
#include <sys/socket.h>

#include <cerrno>

#include "peer_credentials.h"
#include "process_snapshot.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace quillpost::platform {

std::optional<PeerCredentials> PeerCredentialsOf(int socket) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

UniqueFd PeerProcessHandle(int socket) {
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 &&
      length == sizeof pidfd && pidfd >= 0) {
    UniqueFd handle(pidfd);
    if (ProcessHandlePid(handle.get()) <= 0) return {};
    return handle;
  }
  // Older kernels: pin the credential's pid, and keep the descriptor only if
  // the start time read before and after opening names one process, so an id
  // reused while we opened it is caught.
  auto credentials = PeerCredentialsOf(socket);
  if (!credentials || credentials->pid <= 0) return {};
  auto before = SnapshotProcess(credentials->pid);
  if (!before) return {};
  return OpenProcessHandle(credentials->pid, before->start_seconds, before->start_microseconds);
}

}  // namespace quillpost::platform
