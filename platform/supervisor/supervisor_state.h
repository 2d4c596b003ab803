// Where the supervisor keeps a loaded service's state: one lock file per
// label under the runtime directory, held exclusively by the service's
// supervising process for as long as the service is loaded, and holding
// that process's id. A service is loaded exactly while the lock is held, so
// a supervisor that died leaves nothing that reads as loaded.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "unique_fd.h"

namespace quillpost::supervisor {

std::string RuntimeDirectory();
std::string LockPath(const std::string& label);

// Creates the runtime directory (0755) when absent; false on failure.
bool EnsureRuntimeDirectory();

// The supervising process's id while `label` is loaded, nothing otherwise.
std::optional<pid_t> LoadedSupervisor(const std::string& label);

// Opens and exclusively locks `label`'s lock file and writes the calling
// process's id into it; an invalid descriptor when it is already held or
// cannot be made.
platform::UniqueFd ClaimLabel(const std::string& label);

}  // namespace quillpost::supervisor
