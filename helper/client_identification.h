// Who may use the daemon: only the signed application's own relay, run by
// the same user as the connection.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "build_settings.h"
#include "process_snapshot.h"

namespace quillpost::helper {

// The verified client of one connection.
struct ClientRecord {
  uid_t uid = 0;      // the connection's peer user
  pid_t app_pid = 0;  // the application: the relay's parent
  platform::ProcessSnapshot app;
};

// Identifies the peer of `connection`, which must not be root: a copy of
// this helper signed under HelperIdentifier whose parent is the application
// signed under AppIdentifier, both of the peer's user. Every failure raises
// the helper error that names the failed step. `team` is this build's
// signing team unless a test names another.
ClientRecord IdentifyClient(int connection, std::string_view team = build::kSigningTeamIdentifier);

}  // namespace quillpost::helper
