// Starting a program as a child process, the one way every component does.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillpost::platform {

// What the child gets besides its arguments and environment. A descriptor
// of -1 leaves the parent's in place.
struct SpawnSetup {
  bool input_from_null_device = false;  // standard input reads /dev/null
  int output = -1;                      // becomes standard output
  int error = -1;                       // becomes standard error
  // Every descriptor from 3 up is closed in the child, even one without
  // close-on-exec: listeners, connections and open files stay with us.
  bool close_other_descriptors = false;
  // A process group of its own: signalling the group reaches everything
  // the program starts, and a terminal's signals to the parent do not.
  bool own_process_group = false;
  // SIGPIPE back to its default action and no signal blocked, for a parent
  // that ignores SIGPIPE or blocks signals it handles on a thread.
  bool default_signals = false;
};

// Starts `arguments[0]` (an absolute path; no search of PATH) with
// `arguments` as its argument vector and `environment` ("NAME=value") as
// its whole environment, or the parent's when `environment` is null.
// Returns 0 and sets `*pid`, or the error number of the step that failed;
// nothing is started then. `arguments` must not be empty.
int SpawnProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>* environment, const SpawnSetup& setup, pid_t* pid);

}  // namespace quillpost::platform
