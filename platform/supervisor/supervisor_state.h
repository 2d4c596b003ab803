// Where the supervisor keeps a loaded service's state: one state file per
// label under the runtime directory, readable and lockable by root alone
// (the directory 0755, the file 0600), held exclusively by the service's
// supervising process for as long as the service is loaded, and naming that
// process by id and start time. A service is loaded exactly while the file
// is held, so a supervisor that died leaves nothing that reads as loaded; a
// supervisor that ends removes its file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "unique_fd.h"

namespace quillpost::supervisor {

std::string RuntimeDirectory();
std::string LockPath(const std::string& label);

// Makes the runtime directory with mode 0755, whatever the umask, or gives
// an existing one that mode; false unless it is then a directory owned by
// the caller.
bool EnsureRuntimeDirectory();

// The supervising process of a loaded service.
struct Supervisor {
  pid_t pid = 0;  // 0 while the service is still loading
  int64_t start_seconds = 0;
  int64_t start_microseconds = 0;
};

// The supervising process while `label` is loaded, nothing otherwise. A
// state file others could open or write (as an older release left it) is
// not trusted and reads as not loaded.
std::optional<Supervisor> LoadedSupervisor(const std::string& label);

// A process descriptor for `supervisor`, valid only while the process with
// its id is the one that started at its start time; invalid otherwise.
platform::UniqueFd PinSupervisor(const Supervisor& supervisor);

// Opens and exclusively locks `label`'s state file and writes the calling
// process's id and start time into it; an invalid descriptor when it is
// already held or cannot be made. An untrusted file in its place is
// replaced first.
platform::UniqueFd ClaimLabel(const std::string& label);

// Removes `label`'s state file, which `claim` holds, before the lock goes
// with the process.
void ReleaseLabel(const std::string& label, const platform::UniqueFd& claim);

}  // namespace quillpost::supervisor
