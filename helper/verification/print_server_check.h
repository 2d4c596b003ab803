// Whether a process is the print server the verified application started
// from its own bundle.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "build_settings.h"
#include "client_identification.h"
#include "process_snapshot.h"

namespace quillpost::helper {

// The bundle path of the print server for an application whose executable
// is `app_path` (Contents/MacOS/NAME): Contents/ + the server's place.
std::string PrintServerPath(const std::string& app_path);

// Checks that `server_pid` runs as the client's user, is a child of the
// client's application, runs the print server inside the application's
// bundle, and is signed under IppServerIdentifier. Returns its snapshot.
// Raises "Printer process is no longer running.", "Print service ownership
// mismatch.", "Unexpected print server location.", "Print server exited." or
// the messages of CheckCode.
platform::ProcessSnapshot CheckPrintServer(const ClientRecord& client, pid_t server_pid,
                                           std::string_view team = build::kSigningTeamIdentifier);

}  // namespace quillpost::helper
