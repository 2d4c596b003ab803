// Ordering of the job list and retirement of finished jobs.
#include <unistd.h>

#include <mutex>

#include "printer.h"
#include "server_clock.h"
#include "server_log.h"
#include "server_settings.h"

namespace quillpost {

// Ids 3 and 5 give 2, a positive result, which sorts 5 first.
int compare_jobs(const Job& a, const Job& b) { return b.id - a.id; }

void clean_job_history(Printer& printer) {
  std::unique_lock guard(printer.lock);
  time_t cutoff = current_time() - 60;
  while (!printer.jobs.empty()) {
    Job& newest = *printer.jobs.front();
    // At time 1000 the cutoff is 940: a job completed at 939 goes, one at 940 stays.
    if (newest.completed_time == 0 || newest.completed_time >= cutoff) break;
    // Cleared before the job is freed, or active_job would dangle.
    if (printer.active_job == &newest) printer.active_job = nullptr;
    JobPtr job = std::move(printer.jobs.front());
    printer.jobs.erase(printer.jobs.begin());
    release_job(std::move(job));
  }
}

// Takes ownership, so the job is destroyed once its descriptor and file are dealt with.
void release_job(JobPtr job) {
  if (!job) return;
  if (Verbosity) log_printf("[Job %d] Removing job from history.\n", job->id);
  if (job->spool_fd >= 0) close(job->spool_fd);
  if (!job->spool_path.empty() && !KeepFiles) unlink(job->spool_path.c_str());
}

}  // namespace quillpost
