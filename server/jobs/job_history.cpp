// Ordering of the job list and retirement of finished jobs.
#include <unistd.h>

#include <mutex>
#include <vector>

#include "job.h"
#include "printer.h"
#include "server_clock.h"
#include "server_log.h"
#include "server_settings.h"
#include "test_knobs.h"

namespace quillpost {

int compare_jobs(const Job& a, const Job& b) { return b.id - a.id; }

void clean_job_history(Printer& printer) {
  std::vector<JobPtr> retired;
  {
    std::unique_lock guard(printer.lock);
    time_t cutoff = current_time() - kJobHistorySeconds;
    // Every finished job leaves after its time, whatever came after it, and
    // only the newest JobHistoryLimit stay: a client that keeps submitting
    // does not keep every job it made.
    int finished = 0;
    for (auto it = printer.jobs.begin(); it != printer.jobs.end();) {
      Job& job = **it;
      bool done = job.completed_time != 0;
      if (done) ++finished;
      if (!done || (job.completed_time >= cutoff && finished <= JobHistoryLimit)) {
        ++it;
        continue;
      }
      if (printer.active_job == &job) printer.active_job = nullptr;
      retired.push_back(std::move(*it));
      it = printer.jobs.erase(it);
    }
  }
  // A retired job is finished, so its spool path no longer changes; the
  // files go without holding up every other thread on the lock.
  for (JobPtr& job : retired) release_job(std::move(job));
}

void abort_job_without_document(Printer& printer) {
  std::unique_lock guard(printer.lock);
  Job* job = printer.active_job;
  if (!job || job->state != IPP_JSTATE_HELD || job->has_document) return;
  time_t now = current_time();
  if (now - job->created_time <= kMultipleOperationTimeout) return;
  job->state = IPP_JSTATE_ABORTED;
  job->completed_time = now;
  log_printf("[Job %d] No document within %d seconds, aborting job.\n", job->id,
             kMultipleOperationTimeout);
}

void release_job(JobPtr job) {
  if (!job) return;
  if (Verbosity) log_printf("[Job %d] Removing job from history.\n", job->id);
  if (!job->spool_path.empty() && !KeepFiles) unlink(job->spool_path.c_str());
}

}  // namespace quillpost
