/*
 * Ties a process to a client by comparing its snapshot with the client record, user and parent
 * first, then executable path, and checks the signature of the running code last.
 */
#include "print_server_check.h"

#include "code_check.h"
#include "code_signature.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "process_lookup.h"

namespace quillpost::helper {
namespace {

// `path` without its last `count` components.
std::string WithoutLastComponents(std::string path, int count) {
  for (int i = 0; i < count; ++i) {
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  return path;
}

}  // namespace

std::string PrintServerPath(const std::string& app_path) {
  // Dropping two components turns "/A.app/Contents/MacOS/A" into "/A.app/Contents", to which the
  // server's relative place is added.
  return WithoutLastComponents(app_path, 2) + "/" + build::kServerInApplication;
}

platform::ProcessSnapshot CheckPrintServer(const ClientRecord& client, pid_t server_pid,
                                           std::string_view team) {
  const platform::ProcessSnapshot server = Process(server_pid);
  if (server.uid != client.uid || server.parent != client.app_pid) {
    Fail(messages::kServerOwnershipMismatch);
  }
  // The comparison is exact text, so another spelling of the same location fails.
  if (server.path != PrintServerPath(client.app.path)) Fail(messages::kUnexpectedServerLocation);
  auto code = platform::RunningCode::ForPid(server_pid);
  if (!code) Fail(messages::kPrintServerExited);
  CheckCode(*code, build::kIppServerIdentifier, team);
  return server;
}

}  // namespace quillpost::helper
