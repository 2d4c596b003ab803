// Whole job cycles, one after another: Create-Job, Send-Document of a small
// document, and waiting until the print command has finished with the job.
#pragma once

#include <string>

#include "ipp_requests.h"

namespace quillpost::bench {

struct JobCycleOptions {
  int max_jobs = 300;
  double max_seconds = 4.0;
  size_t document_bytes = 4096;
};

struct JobCycleResult {
  bool ok = false;
  std::string error;
  int jobs = 0;
  double jobs_per_second = 0;
};

JobCycleResult RunJobCycles(const IppTarget& target, const JobCycleOptions& options);

// The floor under a job cycle: starting `command` (no arguments) and waiting
// for it, as often as it goes in the same bounds, per second.
JobCycleResult RunSpawnLimit(const std::string& command, const JobCycleOptions& options);

}  // namespace quillpost::bench
