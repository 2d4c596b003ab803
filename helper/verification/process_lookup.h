// What the daemon asks the kernel about a process and a user.
#pragma once

#include <sys/types.h>

#include <string>

#include "process_snapshot.h"

namespace quillpost::helper {

// The snapshot of `pid`: effective user, parent, start time and executable
// path. Raises "Printer process is no longer running." when the process is
// gone or any of these cannot be read.
platform::ProcessSnapshot Process(pid_t pid);

// The account name of `uid`. Raises "Unknown Mac user." when the password
// database has no entry for it.
std::string Username(uid_t uid);

}  // namespace quillpost::helper
