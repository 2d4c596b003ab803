#include "serve.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "build_settings.h"
#include "client_identification.h"
#include "component_verification.h"
#include "daemon_log.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "install_lock.h"
#include "installation_state.h"
#include "message_channel.h"
#include "peer_credentials.h"
#include "printer_session.h"
#include "printing_disabled.h"
#include "test_knobs.h"
#include "unregister.h"
#include "uuid_text.h"

namespace quillpost::helper {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// How long a peer has to send its whole request; the test build may take a
// shorter limit from QP_TEST_REQUEST_LIMIT_MS.
std::chrono::milliseconds RequestTimeLimit() {
  return TestKnobMilliseconds("QP_TEST_REQUEST_LIMIT_MS", std::chrono::seconds(10));
}

std::string Generation() {
  const char* generation = std::getenv("QUILLPOST_HELPER_GENERATION");
  return generation ? generation : "";
}

// Who a connection's peer is, for the log: the kernel's word, never the
// request's.
std::string PeerContext(const std::optional<platform::PeerCredentials>& peer) {
  if (!peer) return "client unknown";
  return "client uid " + std::to_string(peer->uid) + ", pid " + std::to_string(peer->pid);
}

// A refusal with a code: answered, and logged with its reason.
void SendCoded(int connection, const char* code, const char* message, const std::string& peer) {
  Send(connection, Json{{"ok", false}, {"code", code}, {"message", message}});
  ReportError(message, LogLevel::kWarning, peer + ", " + code);
}

// The installer's probe of the freshly started daemon.
void ServeRoot(int connection, Deadline deadline) {
  auto request = Receive(connection, deadline);
  if (!request || ReadString(*request, "operation") != "installation-health") {
    Fail(messages::kUnsupportedInstallerRequest);
  }
  Send(connection, Json{{"ok", true}, {"version", 1}, {"generation", Generation()}});
}

// True when the installed helper and PAM module are ours, intact and of this
// release. Any doubt counts as no.
bool InstalledComponentsCurrent() {
  try {
    const auto helper = VerifyComponent(paths::InstalledHelper(), build::kHelperIdentifier);
    const auto pam = VerifyComponent(paths::InstalledPamModule(), build::kPamModuleIdentifier);
    return BundleVersion(helper) == build::kBuildNumber &&
           BundleVersion(pam) == build::kBuildNumber;
  } catch (...) {
    return false;
  }
}

void ServeStatus(int connection, const std::string& peer) {
  if (InstalledComponentsCurrent()) {
    Send(connection, Json{{"ok", true}, {"version", 2}, {"buildVersion", build::kBuildNumber}});
  } else {
    SendCoded(connection, messages::kCodeRepairRequired, messages::kComponentsNeedRepair, peer);
  }
}

// Everyone but root: the peer must prove to be the signed application's
// relay before one byte of its request is read, and still be it once the
// request is in. Which operations a verified client may ask for is this
// table.
void ServeClient(int connection, const ServedPeer& served, Deadline deadline, SessionState& session,
                 const std::string& peer) {
  const ClientRecord& client = served.client;
  auto request = Receive(connection, deadline);
  served.confirm();
  const std::string operation =
      request ? ReadString(*request, "operation").value_or(std::string()) : std::string();

  if (Disabled()) {
    SendCoded(connection, messages::kCodeServiceDisabled, messages::kServiceDisabled, peer);
    return;
  }
  if (operation == "status" || operation == "session") {
    if (!Installation().IsCommittedGeneration(Generation())) {
      SendCoded(
          connection,
          InstallationLocked() ? messages::kCodeServiceUnavailable : messages::kCodeRepairRequired,
          messages::kIncompleteInstallation, peer);
      return;
    }
  }
  if (operation == "status") {
    ServeStatus(connection, peer);
  } else if (operation == "unregister") {
    UnregisterUser(client.uid);
    Send(connection, Json{{"ok", true}});
  } else if (operation == "session") {
    ServeSession(connection, client, *request, session);
  } else {
    Fail(messages::kUnsupportedOperation);
  }
}

void AnswerFailure(int connection, const std::string& message, const std::string& peer) {
  const std::string text = ReplyMessage(message);
  try {
    Send(connection, Json{{"ok", false}, {"message", text}});
  } catch (...) {
    // The reply is built from fixed texts; nothing more to tell the peer.
  }
  ReportError(text, LogLevel::kWarning, peer);
}

}  // namespace

ServedPeer IdentifyPeer(int connection) {
  auto credentials = platform::PeerCredentialsOf(connection);
  if (credentials && credentials->uid == 0) {
    ServedPeer root;
    root.root = true;
    return root;
  }
  auto identified = std::make_shared<IdentifiedClient>(IdentifyClient(connection));
  return ServedPeer{.client = identified->record, .confirm = [identified, connection] {
                      ConfirmClient(connection, *identified);
                    }};
}

void Serve(platform::UniqueFd connection, const std::function<ServedPeer(int)>& identify) {
  SessionState session;
  const auto peer = platform::PeerCredentialsOf(connection.get());
  const std::string context = PeerContext(peer);
  try {
    const Deadline deadline = std::chrono::steady_clock::now() + RequestTimeLimit();
    session.lease = NewUuidText(messages::kHelperFailed);
    const ServedPeer served = identify(connection.get());
    if (served.root) {
      ServeRoot(connection.get(), deadline);
    } else {
      ServeClient(connection.get(), served, deadline, session, context);
    }
  } catch (const HelperError& error) {
    AnswerFailure(connection.get(), error.message(), context);
  } catch (...) {
    AnswerFailure(connection.get(), "", context);
  }
  EndSession(session);
}

}  // namespace quillpost::helper
