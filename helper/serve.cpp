#include "serve.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>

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
#include "unregister.h"
#include "uuid_text.h"

namespace quillpost::helper {
namespace {

// Each read of the request may wait this long before the request counts as
// absent.
constexpr time_t kRequestTimeoutSeconds = 10;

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
void ServeRoot(int connection) {
  auto request = Receive(connection);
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
// relay before one byte of its request is read. Which operations a verified
// client may ask for is this table.
void ServeClient(int connection, SessionState& session, const std::string& peer) {
  const ClientRecord client = IdentifyClient(connection);
  auto request = Receive(connection);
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

void Serve(platform::UniqueFd connection) {
  SessionState session;
  const auto peer = platform::PeerCredentialsOf(connection.get());
  const std::string context = PeerContext(peer);
  try {
    session.lease = NewUuidText(messages::kHelperFailed);
    timeval timeout{kRequestTimeoutSeconds, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (peer && peer->uid == 0) {
      ServeRoot(connection.get());
    } else {
      ServeClient(connection.get(), session, context);
    }
  } catch (const HelperError& error) {
    AnswerFailure(connection.get(), error.message(), context);
  } catch (...) {
    AnswerFailure(connection.get(), "", context);
  }
  EndSession(session);
}

}  // namespace quillpost::helper
