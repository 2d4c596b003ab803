// The calling process's children: adopting what its descendants leave
// behind when their parents exit, and listing the children it has.
#pragma once

#include <sys/types.h>

#include <vector>

namespace quillpost::platform {

// Makes the calling process adopt its orphaned descendants (`adopt`), or
// stop adopting them: a descendant whose parent exits is then re-parented
// to this process rather than to init, and becomes a child it can signal
// and must reap. Not passed on to the children it starts. Returns 0, or the
// error number (ENOSYS where the system offers no such thing).
int AdoptOrphanedDescendants(bool adopt);

struct ChildProcess {
  pid_t pid = 0;
  pid_t process_group = 0;
};

// The calling process's children at this moment: started by any of its
// threads or adopted, exited ones not yet reaped included. A child started,
// adopted or reaped while the list is made may be missing from it. Empty
// when the system's process table cannot be read.
std::vector<ChildProcess> ListChildProcesses();

}  // namespace quillpost::platform
