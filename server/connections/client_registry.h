// The connections being served, so that stopping the server can end them.
// A connection is registered from accept until just before it is closed;
// both steps and the shutdown take one mutex, so a descriptor is never shut
// down after it was closed and reused for something else.
#pragma once

namespace quillpost {

void register_client_connection(int fd);
void unregister_client_connection(int fd);

// Shuts down both directions of every registered connection: their threads
// see the peer gone, finish what they do and release their clients.
void shut_down_client_connections();

}  // namespace quillpost
