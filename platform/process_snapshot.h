// What the kernel says about one running process at one moment.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "unique_fd.h"

namespace quillpost::platform {

struct ProcessSnapshot {
  pid_t pid = 0;
  uid_t uid = 0;  // effective user id
  pid_t parent = 0;
  // Start time since the epoch; together with pid it names one process. The
  // same process always gives the same values, even after the wall clock
  // was stepped.
  int64_t start_seconds = 0;
  int64_t start_microseconds = 0;
  std::string path;  // the running executable; empty when it cannot be read

  bool operator==(const ProcessSnapshot&) const = default;
};

// A snapshot of `pid`, or nothing when the process is gone or unreadable.
std::optional<ProcessSnapshot> SnapshotProcess(pid_t pid);

// A process descriptor (pidfd) for `pid`, valid only when the process that
// now has that id is still the one that started at the given start time.
UniqueFd OpenProcessHandle(pid_t pid, int64_t start_seconds, int64_t start_microseconds);

// A process descriptor for `pid`, a child of the caller that has not been
// reaped (so its id cannot have passed to another process). Invalid when
// the kernel offers none; the caller then watches the child another way.
UniqueFd OpenChildHandle(pid_t pid);

// The process id a process descriptor names, or 0 when it has exited.
pid_t ProcessHandlePid(int handle);

// Sends `signal` to the process a descriptor names; false with errno set
// when it could not be sent (ESRCH once the process has exited). Never
// reaches a process that took over its id.
bool SignalProcessHandle(int handle, int signal);

// The path of this program's own executable, as the kernel resolved it when
// the program started; empty when it cannot be read.
std::string OwnExecutablePath();

}  // namespace quillpost::platform
