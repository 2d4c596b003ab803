// The connections being served: so that stopping the server can end them,
// and so that their number stays bounded however many a peer opens. A
// connection is registered from accept until just before it is closed;
// registering, unregistering and every shutdown take one mutex, so a
// descriptor is never shut down after it was closed and reused for
// something else.
#pragma once

#include <string>

namespace quillpost {

// How many connections are served at once, in all and from one peer
// address: 256 and half of that, lowered so that connections take at most
// half the descriptors the process started with (the rest is for spool
// files, the print command and PAM).
struct ConnectionLimits {
  int total;
  int per_peer;
};
ConnectionLimits connection_limits();

// Registers connection `fd` from the numeric address `peer` when the limits
// allow. At a limit the connection that has waited longest for its next
// request (from the same address when that address is at its limit) is
// shut down to make room; false when none is waiting, and the caller closes
// the new connection unserved. Logs the first of a run of such decisions
// and the end of the run.
bool admit_client_connection(int fd, const std::string& peer);
void unregister_client_connection(int fd);

// A connection serves a request whose head it has read (true), or waits
// for the next request again (false). Only waiting connections are shut
// down to make room: they have not been given any work yet.
void set_client_connection_busy(int fd, bool busy);
// True when the connection was shut down to make room for another.
bool client_connection_evicted(int fd);

// Shuts down both directions of every registered connection: their threads
// see the peer gone, finish what they do and release their clients.
void shut_down_client_connections();

}  // namespace quillpost
