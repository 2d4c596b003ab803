/*
 * Connects first and checks the peer afterwards, since the credentials belong to the connected
 * socket; the caller gets it before any byte is sent.
 */
#include "service_connection.h"

#include <sys/socket.h>

#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "peer_credentials.h"
#include "unix_address.h"

namespace quillpost::helper {

platform::UniqueFd Connect() {
  auto address = UnixAddress(paths::HelperSocket());
  if (!address) return {};
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return {};
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return {};
  }
  auto peer = platform::PeerCredentialsOf(socket.get());
  // Unreadable credentials raise just as a non-root peer does, unlike the quiet empty returns
  // above.
  if (!peer || peer->uid != 0) Fail(messages::kUntrustedService);
  return socket;
}

}  // namespace quillpost::helper
