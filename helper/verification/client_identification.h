// Who may use the daemon: only the signed application's own relay, run by
// the same user as the connection.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "build_settings.h"
#include "code_signature.h"
#include "process_snapshot.h"

namespace quillpost::helper {

// The verified client of one connection.
struct ClientRecord {
  uid_t uid = 0;      // the connection's peer user
  pid_t app_pid = 0;  // the application: the relay's parent
  platform::ProcessSnapshot app;
};

// A client as identification found it: its record and the two processes,
// pinned, whose code was checked.
struct IdentifiedClient {
  ClientRecord record;
  platform::RunningCode relay;
  platform::RunningCode app;
};

// Identifies the peer of `connection`, which must not be root: a copy of
// this helper signed under HelperIdentifier, holding its end of the
// connection itself, whose parent is the application signed under
// AppIdentifier, both of the peer's user. Every failure raises the helper
// error that names the failed step. `team` is this build's signing team
// unless a test names another.
IdentifiedClient IdentifyClient(int connection,
                                std::string_view team = build::kSigningTeamIdentifier);

// Run once the request has been read: raises unless the same relay process
// still runs the image that was checked, still holds its end of the
// connection itself, and is still the child of the same application, which
// also still runs its checked image. So a request is answered only while the
// code that was verified is the code on the other end.
void ConfirmClient(int connection, const IdentifiedClient& client);

}  // namespace quillpost::helper
