// Answers one connection to the daemon.
#pragma once

#include <functional>
#include <optional>

#include "client_identification.h"
#include "unique_fd.h"

namespace quillpost::helper {

// Who the peer of a connection proved to be before its request is read.
struct ServedPeer {
  // Root: the installer, which may only ask for installation health.
  bool root = false;
  // Otherwise the verified client...
  ClientRecord client;
  // ...and the check, run once its request has been read, that raises
  // unless the code that was verified is still the code on the other end.
  std::function<void()> confirm;
};

// How the daemon learns who a connection's peer is: root by its
// credentials, everyone else by IdentifyClient. Raises when identification
// fails.
ServedPeer IdentifyPeer(int connection);

// Runs on a connection thread: answers exactly one request and closes the
// connection. Raises nothing; every failure becomes a failure reply on the
// connection and a line in the daemon log. A root peer may only ask for
// installation health; every other peer must first be identified as the
// signed application's relay of the same user. The whole request must
// arrive within 10 seconds of the connection's start, however slowly its
// bytes come.
void Serve(platform::UniqueFd connection,
           const std::function<ServedPeer(int)>& identify = IdentifyPeer);

}  // namespace quillpost::helper
