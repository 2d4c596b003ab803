#include "printer_session.h"

#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "command_runner.h"
#include "daemon_log.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "hex_text.h"
#include "print_server_check.h"
#include "printing_system.h"
#include "process_lookup.h"
#include "queue_journal.h"

namespace quillpost::helper {
namespace {

constexpr size_t kSecretDigits = 64;
constexpr long long kLowestPort = 1024;
constexpr long long kHighestPort = 65535;
constexpr int kWaitStepMilliseconds = 1000;
constexpr int kIdleState = 3;

// Both watches name the very processes the session checks: the
// application's the one identified, the print server's the one that has the
// id now, by its start time, which the server check must find again.
void WatchBoth(const ClientRecord& client, pid_t server_pid, SessionState& state) {
  state.app_exit = platform::OpenProcessHandle(client.app_pid, client.app.start_seconds,
                                               client.app.start_microseconds);
  if (auto server = server_pid > 0 ? platform::SnapshotProcess(server_pid) : std::nullopt) {
    state.server_exit =
        platform::OpenProcessHandle(server_pid, server->start_seconds, server->start_microseconds);
    state.server_started = {server->start_seconds, server->start_microseconds};
  }
  if (!state.app_exit || !state.server_exit) Fail(messages::kExitedBeforeSetup);
}

void CheckListeningOnLoopback(pid_t server_pid, long long port) {
  const std::string port_text = std::to_string(port);
  const std::string output = Run(paths::Lsof(), {"-nP", "-a", "-p", std::to_string(server_pid),
                                                 "-iTCP:" + port_text, "-sTCP:LISTEN"});
  if (output.find("127.0.0.1:" + port_text) == std::string::npos) {
    Fail(messages::kNotListeningOnLoopback);
  }
}

// Gives the queue its device URI with the credentials over IPP, so the
// secret never appears in a command's arguments, and opens it for jobs.
void ActivateQueue(const std::string& queue, const std::string& device_uri) {
  IppPtr request = Request(kAddModifyPrinter, queue);
  ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
               device_uri.c_str());
  ippAddBoolean(request.get(), IPP_TAG_PRINTER, "printer-is-shared", 0);
  ippAddBoolean(request.get(), IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddInteger(request.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", kIdleState);
  if (!RequestSucceeded(SendAdminRequest(std::move(request)))) {
    Fail(messages::kCannotActivateQueue);
  }
}

// From the journal record to an active queue. The queue's name stays
// claimed until the queue is active, so no other session and no removal
// touches it halfway.
void RegisterQueue(const ClientRecord& client, const Json& request, const SessionState& state,
                   const platform::ProcessSnapshot& server, long long port,
                   const std::string& user) {
  const std::string& queue = *state.queue;
  const QueueClaim claim =
      ClaimQueue(queue, client.uid, ReadString(request, "accountKey").value_or(""), state.lease);
  RunLpadmin({"-p", queue, "-v", "ipp://localhost:" + std::to_string(port) + "/ipp/print", "-m",
              "everywhere", "-D", user + messages::kQueueDescriptionSuffix, "-o",
              "printer-is-shared=false", "-o", "printer-op-policy=authenticated", "-u",
              "allow:" + user});
  const std::string owner = " for uid " + std::to_string(client.uid) + ".";
  Log(LogLevel::kInfo, "Created queue " + queue + owner);

  // Neither process may have been replaced while lpadmin ran.
  if (Process(client.app_pid) != client.app || Process(server.pid) != server) {
    Fail(messages::kExitedDuringSetup);
  }
  ActivateQueue(queue, PrivateDeviceUri(user, ReadString(request, "secret").value_or(""), port));
  Log(LogLevel::kInfo, "Activated queue " + queue + owner);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Returns when the relay writes or goes, when the application or the print
// server exits, or when the application's executable is gone.
void WaitForSessionEnd(int connection, const ClientRecord& client, const SessionState& state) {
  pollfd watch[3] = {{connection, POLLIN, 0},
                     {state.app_exit.get(), POLLIN, 0},
                     {state.server_exit.get(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watch, 3, kWaitStepMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) return;
    if (!FileExists(client.app.path)) return;
  }
}

// A printing system that refuses the deletion and one that cannot be reached
// end the session alike: the record stays journaled and the retry pass
// deletes the queue later, which is what the relay is told.
bool RemovedAtSessionEnd(const SessionState& state) {
  // Named boundary: the failure is the reply's, not the connection's.
  try {
    return RemoveQueue(*state.queue, state.lease);
  } catch (const HelperError&) {
    return false;
  }
}

}  // namespace

bool NamesOneUser(const std::string& name) {
  // In an allow-list a comma separates names, a leading "@" names a group
  // and "all" lifts the restriction; lpadmin has no escape for them.
  return !name.empty() && name.find(',') == std::string::npos && name.front() != '@' &&
         strcasecmp(name.c_str(), "all") != 0;
}

std::string PrivateDeviceUri(const std::string& user, const std::string& secret, long port) {
  static constexpr char kKept[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=";
  std::string encoded;
  for (const char c : user) {
    if (std::string_view(kKept).find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      encoded += escape;
    }
  }
  return "ipp://" + encoded + ":" + secret + "@localhost:" + std::to_string(port) + "/ipp/print";
}

void ServeSession(int connection, const ClientRecord& client, const Json& request,
                  SessionState& state) {
  // A value no process id can have watches nothing and fails the first step.
  const long long printer_pid = ReadInteger(request, "printerPID");
  const pid_t server_pid =
      printer_pid >= 1 && printer_pid <= INT_MAX ? static_cast<pid_t>(printer_pid) : 0;
  WatchBoth(client, server_pid, state);

  state.queue = Queue(client.uid, ReadString(request, "accountKey").value_or(""));

  const long long port = ReadInteger(request, "port");
  const auto secret = ReadString(request, "secret");
  if (port < kLowestPort || port > kHighestPort || !secret ||
      !LowerHexText(*secret, kSecretDigits) || server_pid < 1) {
    Fail(messages::kInvalidServiceConfiguration);
  }

  const platform::ProcessSnapshot server = CheckPrintServer(client, server_pid);
  // The server watched since the request came in exited and its id went to
  // another process.
  if (std::pair(server.start_seconds, server.start_microseconds) != state.server_started) {
    Fail(messages::kExitedDuringSetup);
  }
  CheckListeningOnLoopback(server_pid, port);
  const std::string user = Username(client.uid);
  if (!NamesOneUser(user)) Fail(messages::kUnknownUser);
  RegisterQueue(client, request, state, server, port, user);

  if (!Send(connection, Json{{"ok", true}, {"queueName", *state.queue}, {"version", 2}})) {
    return;  // the relay is gone: straight to the teardown
  }
  WaitForSessionEnd(connection, client, state);
  if (!RemovedAtSessionEnd(state)) Fail(messages::kQueueRemovalWillRetry);
  Send(connection, Json{{"ok", true}, {"removed", true}});
}

void EndSession(SessionState& state) {
  if (state.queue) ReleaseQueue(*state.queue, state.lease);
  state.app_exit.Reset();
  state.server_exit.Reset();
}

}  // namespace quillpost::helper
