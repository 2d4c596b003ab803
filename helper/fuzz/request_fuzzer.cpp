// libFuzzer target for the daemon's request path: the bytes a peer writes
// on a connection, read by the message reader and dispatched as the daemon
// does. The first byte of an input says who the peer is: even, root (only
// installation health is served); odd, a verified client (status,
// unregister, session and everything else), this process standing in for
// the application, of the account "nobody". The rest is what the peer
// writes. The paths are the test build's, under the fuzz tree, where no
// cupsd runs, so a request that gets as far as the printing system fails
// there.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "client_identification.h"
#include "helper_directory.h"
#include "helper_paths.h"
#include "process_lookup.h"
#include "queue_journal.h"
#include "serve.h"
#include "unique_fd.h"

namespace {

using namespace quillpost::helper;

constexpr size_t kMostBytes = 64 * 1024;  // more than any request may hold

ServedPeer Root(int) {
  ServedPeer peer;
  peer.root = true;
  return peer;
}

ServedPeer Client(int) {
  static const ClientRecord client{65534, ::getpid(), Process(::getpid())};
  ServedPeer peer;
  peer.client = client;
  peer.confirm = [] {};
  return peer;
}

void ServeBytes(const uint8_t* data, size_t size, ServedPeer (*identify)(int)) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  quillpost::platform::UniqueFd peer(ends[0]);
  int room = 1 << 20;
  ::setsockopt(peer.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  const size_t length = std::min(size, kMostBytes);
  if (length > 0 && ::write(peer.get(), data, length) < 0) return;
  ::shutdown(peer.get(), SHUT_WR);
  Serve(quillpost::platform::UniqueFd(ends[1]), identify);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Directory(paths::SupportDirectory());
  LoadJournal();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ServeBytes(data + 1, size - 1, data[0] % 2 == 0 ? Root : Client);
  return 0;
}
