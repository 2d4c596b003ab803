// The relay the application starts with "--client": one request from
// standard input to the daemon, the daemon's replies to standard output.
#pragma once

namespace quillpost::helper {

// Exit statuses of the relay.
inline constexpr int kRelayOk = 0;
inline constexpr int kRelayFailed = 1;
inline constexpr int kRelayUnreachable = 3;

// Runs one relay and returns its exit status: 0 when the last reply printed
// has "ok" true, 1 when it has not, 3 when the daemon was unreachable (the
// coded reply is printed then). Raises the relay's own failures.
int ClientRelay();

}  // namespace quillpost::helper
