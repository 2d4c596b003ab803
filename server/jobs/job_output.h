// Where a print command's standard output goes: a ".prn" file in the spool
// directory, the device URI's file, directory or device, or a TCP socket.
#pragma once

#include "unique_fd.h"

namespace quillpost {

struct Job;

// Opens the output for `job` from the printer's device URI and logs where
// it goes or why it cannot. Always returns a descriptor open for writing:
// "/dev/null" when nothing else could be opened. A "socket" connect gives
// up after 30 seconds, or early once the job's cancellation is requested.
platform::UniqueFd open_job_output(Job& job);

}  // namespace quillpost
