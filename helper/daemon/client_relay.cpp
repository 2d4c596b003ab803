#include "client_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "helper_error.h"
#include "helper_messages.h"
#include "install_lock.h"
#include "installation_state.h"
#include "message_channel.h"
#include "printing_disabled.h"
#include "service_connection.h"
#include "write_all.h"

namespace quillpost::helper {
namespace {

constexpr char kStop[] = "stop\n";

int ExitStatusFor(const Json& reply) { return IsOk(reply) ? kRelayOk : kRelayFailed; }

// The coded reply for a daemon that cannot be reached.
int ReportUnreachable() {
  Json reply;
  if (Disabled()) {
    reply = {{"ok", false},
             {"code", messages::kCodeServiceDisabled},
             {"message", messages::kServiceDisabled}};
  } else {
    const std::string code = Installation().UnavailableCodeWhileLocked(InstallationLocked());
    reply = {{"ok", false},
             {"code", code},
             {"message", code == messages::kCodeServiceUnavailable ? messages::kServiceUnavailable
                                                                   : messages::kSetupRequired}};
  }
  Send(STDOUT_FILENO, reply);
  return kRelayUnreachable;
}

// Waits for the application (standard input) or the daemon to end the
// session; true when the application did.
bool WaitForSessionEnd(int socket) {
  pollfd watch[2] = {{STDIN_FILENO, POLLIN, 0}, {socket, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(watch, 2, -1);
    if (ready > 0) return watch[0].revents != 0;
    if (ready < 0 && errno != EINTR) Fail(messages::kConnectionFailed);
  }
}

// Tells the daemon the application ended the session. A daemon that has gone
// will be noticed when its final message does not come.
void SendStop(int socket) { platform::WriteAll(socket, kStop, sizeof kStop - 1); }

}  // namespace

int ClientRelay() {
  auto request = Receive(STDIN_FILENO);
  if (!request) Fail(messages::kMissingRequest);

  auto socket = Connect();
  if (!socket) return ReportUnreachable();

  // A daemon may answer and close before the whole request is written (it
  // refuses an untrusted client without reading): its reply still waits in
  // the socket, so a failed write leaves the decision to the read.
  if (!Send(socket.get(), *request)) ::shutdown(socket.get(), SHUT_WR);
  auto reply = Receive(socket.get());
  if (!reply) Fail(messages::kDisconnected);
  Send(STDOUT_FILENO, *reply);

  if (!IsOk(*reply) || ReadString(*request, "operation") != "session") {
    return ExitStatusFor(*reply);
  }
  // The session stays live until either side ends it. What the application
  // writes to end it is never read.
  if (WaitForSessionEnd(socket.get())) SendStop(socket.get());
  auto final_message = Receive(socket.get());
  if (!final_message) return kRelayFailed;
  Send(STDOUT_FILENO, *final_message);
  return ExitStatusFor(*final_message);
}

}  // namespace quillpost::helper
