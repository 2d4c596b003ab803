#include "client_identification.h"

#include "code_check.h"
#include "code_signature.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "peer_credentials.h"
#include "process_lookup.h"

namespace quillpost::helper {

// The steps run in this order on every connection; nothing is cached, and
// each answer comes from the kernel, never from the request.
IdentifiedClient IdentifyClient(int connection, std::string_view team) {
  auto peer = platform::PeerCredentialsOf(connection);
  if (!peer || peer->uid == 0) Fail(messages::kCannotAuthenticateClient);
  const uid_t uid = peer->uid;

  // The process descriptor stands for the peer's audit token: it names that
  // one process, whatever becomes of its id.
  platform::UniqueFd token = platform::PeerProcessHandle(connection);
  if (!token) Fail(messages::kCannotAuthenticateClient);

  auto relay_code = platform::RunningCode::ForPeer(connection);
  if (!relay_code) Fail(messages::kClientExited);
  CheckCode(*relay_code, build::kHelperIdentifier, team);

  auto peer_again = platform::PeerCredentialsOf(connection);
  if (!peer_again || peer_again->pid <= 0) Fail(messages::kCannotIdentifyClient);
  const pid_t pid = peer_again->pid;
  if (platform::ProcessHandlePid(token.get()) != pid || relay_code->pid() != pid) {
    Fail(messages::kCannotIdentifyClient);
  }
  // The process that connected may have executed the relay afterwards and
  // left the connection to a child; the relay itself connects only after it
  // starts, on a descriptor closed on exec.
  if (!platform::PeerHoldsOwnEnd(connection, token.get(), pid)) {
    Fail(messages::kCannotIdentifyClient);
  }

  const platform::ProcessSnapshot relay = Process(pid);
  const platform::ProcessSnapshot app = Process(relay.parent);
  // An orphaned relay has been re-parented to a system process of root.
  if (relay.uid != uid || app.uid != uid) Fail(messages::kClientOwnershipMismatch);

  auto app_code = platform::RunningCode::ForPid(relay.parent);
  if (!app_code) Fail(messages::kApplicationExited);
  CheckCode(*app_code, build::kAppIdentifier, team);

  return IdentifiedClient{ClientRecord{uid, relay.parent, app}, std::move(*relay_code),
                          std::move(*app_code)};
}

void ConfirmClient(int connection, const IdentifiedClient& client) {
  const ClientRecord& record = client.record;
  if (!client.relay.StillRunsCheckedImage()) Fail(messages::kClientExited);
  auto relay = platform::SnapshotProcess(client.relay.pid());
  if (!relay || relay->uid != record.uid || relay->parent != record.app_pid) {
    Fail(messages::kClientOwnershipMismatch);
  }
  auto token = platform::PeerProcessHandle(connection);
  if (!token || !platform::PeerHoldsOwnEnd(connection, token.get(), client.relay.pid())) {
    Fail(messages::kCannotIdentifyClient);
  }
  if (!client.app.StillRunsCheckedImage() || Process(record.app_pid) != record.app) {
    Fail(messages::kApplicationExited);
  }
}

}  // namespace quillpost::helper
