#include "serve.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>

#include "daemon_log.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "message_channel.h"
#include "peer_credentials.h"

namespace quillpost::helper {
namespace {

// Each read of the request may wait this long before the request counts as
// absent.
constexpr time_t kRequestTimeoutSeconds = 10;

std::string Generation() {
  const char* generation = std::getenv("QUILLPOST_HELPER_GENERATION");
  return generation ? generation : "";
}

// The installer's probe of the freshly started daemon.
void ServeRoot(int connection) {
  auto request = Receive(connection);
  if (!request || ReadString(*request, "operation") != "installation-health") {
    Fail(messages::kUnsupportedInstallerRequest);
  }
  Send(connection, Json{{"ok", true}, {"version", 1}, {"generation", Generation()}});
}

// Anyone else must prove to be the signed application's relay before one
// byte of its request is read. That proof is not part of this build, so no
// such peer is served.
void IdentifyClient(int connection) {
  auto peer = platform::PeerCredentialsOf(connection);
  if (!peer || peer->uid == 0) Fail(messages::kCannotAuthenticateClient);
  Fail(messages::kUntrustedClient);
}

void AnswerFailure(int connection, const std::string& message) {
  const std::string text = ReplyMessage(message);
  try {
    Send(connection, Json{{"ok", false}, {"message", text}});
  } catch (...) {
    // The reply is built from fixed texts; nothing more to tell the peer.
  }
  ReportError(text);
}

}  // namespace

void Serve(platform::UniqueFd connection) {
  try {
    timeval timeout{kRequestTimeoutSeconds, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto peer = platform::PeerCredentialsOf(connection.get());
    if (peer && peer->uid == 0) {
      ServeRoot(connection.get());
    } else {
      IdentifyClient(connection.get());
    }
  } catch (const HelperError& error) {
    AnswerFailure(connection.get(), error.message());
  } catch (...) {
    AnswerFailure(connection.get(), "");
  }
}

}  // namespace quillpost::helper
