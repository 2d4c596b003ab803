// Turning a stored document into output: the print command with its
// arguments, environment, output and status lines, or a simulated print
// when the printer has no command.
#pragma once

#include "job.h"

namespace quillpost {

struct Printer;

// Processes a job in state 3 whose spool_path is set, until it ends
// canceled (7), aborted (8) or completed (9); then the printer is idle
// again and has no active job. Waits while the printer reports
// "media-empty". Runs on a thread of its own or on the client's thread.
//
// The print command runs in a process group of its own. A cancel stops it:
// SIGTERM to the group, SIGKILL after CommandStopGraceMs (test_knobs.h),
// and the job ends canceled once it has exited; whatever the command leaves
// running in its group when it exits is killed. When the server adopts
// orphans (command_processes.h), what left the group is ended too before
// the job ends.
void process_job(Job& job);

// For the orderly stop: the running command (and the document transfer in
// progress) of the active job is stopped as a cancel stops it, and no
// command starts any more. Takes the printer lock for writing.
void stop_job_processing(Printer& printer);

// Runs process_job on a detached thread that holds its own reference to
// the job. Throws std::system_error when the thread cannot be started.
void start_processing_thread(JobPtr job);

// Number of processing threads started and not yet finished, so that
// stopping the server can wait for them.
int active_processing_count();

}  // namespace quillpost
