// The print commands' processes: starting one, knowing which still run,
// and ending what they leave running outside their process groups.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "process_spawn.h"

namespace quillpost {

// Makes the server adopt (`adopt`), or stop adopting, the orphans of what
// its print commands start: a process that left its command's group (a
// daemon calls setsid) and whose parent exited becomes the server's child
// instead of init's, so end_command_leftovers can end it. Start-up calls it
// before any command runs. Returns false, logged, when the system cannot;
// the commands' groups alone are then stopped.
bool adopt_command_orphans(bool adopt);

// Starts a print command as platform::SpawnProcess does and counts it as
// live until command_reaped(pid): end_command_leftovers never touches it.
int start_command(const std::vector<std::string>& arguments,
                  const std::vector<std::string>* environment, const platform::SpawnSetup& setup,
                  pid_t* pid);

// The command `pid` has been reaped (waitpid), after its group was handled.
void command_reaped(pid_t pid);

// While the server adopts orphans: ends every child of the server that is
// neither a live command nor in the server's own process group, i.e. what
// commands left running outside their groups, or in them once their
// command was gone (such a process may have ended and await reaping).
// Helpers that libraries start for the server (PAM's password checker)
// stay in its group and are left to the library that waits for them. Each
// leftover gets SIGTERM, its group too when it leads one, SIGKILL after
// CommandStopGraceMs, and is reaped; what that orphans in turn is ended
// the same way, for a few rounds. Returns how many were ended; 0 when the
// server does not adopt orphans.
int end_command_leftovers();

}  // namespace quillpost
