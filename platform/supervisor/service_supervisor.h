// The supervising process of one loaded service. It runs the definition's
// program with exactly the definition's environment, standard input and
// output on /dev/null and standard error appended to the definition's path,
// in a process group of its own. With KeepAlive it starts the program again
// whenever it exits, never sooner than ThrottleInterval seconds after the
// previous start. SIGTERM stops the program's process group (SIGTERM, then
// SIGKILL after a grace period) and ends the supervisor.
#pragma once

#include "launch_definition.h"

namespace quillpost::supervisor {

// Runs until SIGTERM; returns the supervisor's exit status. The caller has
// claimed the label; `ready` (closed here) gets one byte once the program
// has been started, or at once when it is not to run at load.
int SuperviseService(const LaunchDefinition& definition, int ready);

}  // namespace quillpost::supervisor
