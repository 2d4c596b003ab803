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

// What a handler gets: the connection, its request and, for a verified
// client, who it is and the session state its teardown reads.
struct Asked {
  int connection;
  const Json& request;
  const ClientRecord& client;
  SessionState& session;
  const std::string& peer;
};

// The installer's probe of the freshly started daemon.
void AnswerHealth(const Asked& asked) {
  Send(asked.connection, Json{{"ok", true}, {"version", 1}, {"generation", Generation()}});
}

// True when the installed helper and PAM module are ours, intact and of this
// release. Any doubt counts as no.
bool InstalledComponentsCurrent() {
  // Named boundary: a component that fails verification is an answer here
  // ("repair required"), not a failure of the request.
  try {
    const auto helper = VerifyComponent(paths::InstalledHelper(), build::kHelperIdentifier);
    const auto pam = VerifyComponent(paths::InstalledPamModule(), build::kPamModuleIdentifier);
    return BundleVersion(helper) == build::kBuildNumber &&
           BundleVersion(pam) == build::kBuildNumber;
  } catch (const HelperError&) {
    return false;
  }
}

void AnswerStatus(const Asked& asked) {
  if (InstalledComponentsCurrent()) {
    Send(asked.connection,
         Json{{"ok", true}, {"version", 2}, {"buildVersion", build::kBuildNumber}});
  } else {
    SendCoded(asked.connection, messages::kCodeRepairRequired, messages::kComponentsNeedRepair,
              asked.peer);
  }
}

void AnswerUnregister(const Asked& asked) {
  UnregisterUser(asked.client.uid);
  Send(asked.connection, Json{{"ok", true}});
}

void AnswerSession(const Asked& asked) {
  ServeSession(asked.connection, asked.client, asked.request, asked.session);
}

enum class Asker { kRoot, kVerifiedClient };

// Every request the daemon answers: who may ask for it, whether it needs a
// committed installation of this daemon's generation, and who answers. A
// request in no row is refused.
struct Operation {
  const char* name;
  Asker asker;
  bool needs_committed_installation;
  void (*answer)(const Asked&);
};
constexpr Operation kOperations[] = {
    {"installation-health", Asker::kRoot, false, &AnswerHealth},
    {"status", Asker::kVerifiedClient, true, &AnswerStatus},
    {"unregister", Asker::kVerifiedClient, false, &AnswerUnregister},
    {"session", Asker::kVerifiedClient, true, &AnswerSession},
};

const Operation* FindOperation(const std::string& name, Asker asker) {
  for (const Operation& operation : kOperations) {
    if (operation.asker == asker && name == operation.name) return &operation;
  }
  return nullptr;
}

// Root is the installer; everyone else must prove to be the signed
// application's relay before one byte of its request is read, and still be
// it once the request is in. An administrator's removal of printing support
// answers every client request alike.
void Dispatch(int connection, const ServedPeer& served, Deadline deadline, SessionState& session,
              const std::string& peer) {
  auto request = Receive(connection, deadline);
  const Asker asker = served.root ? Asker::kRoot : Asker::kVerifiedClient;
  if (asker == Asker::kVerifiedClient) served.confirm();
  const std::string name =
      request ? ReadString(*request, "operation").value_or(std::string()) : std::string();

  if (asker == Asker::kVerifiedClient && Disabled()) {
    SendCoded(connection, messages::kCodeServiceDisabled, messages::kServiceDisabled, peer);
    return;
  }
  const Operation* operation = FindOperation(name, asker);
  if (!operation) {
    Fail(asker == Asker::kRoot ? messages::kUnsupportedInstallerRequest
                               : messages::kUnsupportedOperation);
  }
  if (operation->needs_committed_installation &&
      !Installation().IsCommittedGeneration(Generation())) {
    SendCoded(
        connection,
        InstallationLocked() ? messages::kCodeServiceUnavailable : messages::kCodeRepairRequired,
        messages::kIncompleteInstallation, peer);
    return;
  }
  operation->answer(Asked{connection, *request, served.client, session, peer});
}

void AnswerFailure(int connection, const std::string& message, const std::string& peer) {
  const std::string text = ReplyMessage(message);
  // Part of the top: the failure reply is the last word on this
  // connection, and one that cannot be sent leaves nothing more to tell the
  // peer.
  try {
    Send(connection, Json{{"ok", false}, {"message", text}});
  } catch (...) {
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
  // The top of a connection thread: whatever escapes here would end the
  // whole daemon, so every failure becomes this peer's failure reply, and
  // the session's teardown runs whatever happened.
  try {
    const Deadline deadline = std::chrono::steady_clock::now() + RequestTimeLimit();
    session.lease = NewUuidText(messages::kHelperFailed);
    Dispatch(connection.get(), identify(connection.get()), deadline, session, context);
  } catch (const HelperError& error) {
    AnswerFailure(connection.get(), error.message(), context);
  } catch (...) {
    AnswerFailure(connection.get(), "", context);
  }
  // The teardown raises none of the helper's failures; anything else it
  // meets ends here, logged.
  try {
    EndSession(session);
  } catch (...) {
    ReportError("", LogLevel::kWarning, context);
  }
}

}  // namespace quillpost::helper
