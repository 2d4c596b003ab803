/*
 * Repeats one unit of work, a whole print job or a bare process start, until a count or a time
 * limit is reached, and turns the count into a rate. Both loops check the deadline only between
 * units, so one begun in time runs to its end and is counted. RunJobCycles sends all its requests
 * over a single connection, and each step needs the job id from Create-Job. A failure returns
 * early with the jobs counted so far but no rate.
 */
#include "job_cycle.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "process_spawn.h"

namespace quillpost::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The clock counts in whole ticks, so fractional seconds need an explicit cast, which drops any
// part of a tick.
Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Divides by the time really spent, not by the limit: 300 jobs in 2.5 s give 120 per second.
void SetRate(JobCycleResult& result, Clock::time_point start) {
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.jobs_per_second = seconds > 0 ? result.jobs / seconds : 0;
}

}  // namespace

JobCycleResult RunJobCycles(const IppTarget& target, const JobCycleOptions& options) {
  JobCycleResult result;
  HttpPtr http = ConnectTo(target);
  if (!http) {
    result.error = "cannot connect";
    return result;
  }
  auto start = Clock::now();
  auto deadline = start + Seconds(options.max_seconds);
  while (result.jobs < options.max_jobs && Clock::now() < deadline) {
    IppOutcome created = CreateJob(http.get(), target);
    if (!created.ok()) {
      result.error = created.Failure("Create-Job");
      return result;
    }
    IppOutcome sent = SendDocument(http.get(), target, created.job_id, options.document_bytes);
    if (!sent.ok()) {
      result.error = sent.Failure("Send-Document");
      return result;
    }
    // A job that cannot finish must not hang the run: allow a few seconds.
    IppOutcome ended =
        WaitForJobEnd(http.get(), target, created.job_id, Clock::now() + std::chrono::seconds(10));
    if (!ended.ok()) {
      result.error = ended.Failure("Get-Job-Attributes");
      return result;
    }
    // ok() above covers only the status query. A job that was aborted (8) or is still processing
    // (5) when the wait runs out is caught here.
    if (ended.job_state != IPP_JSTATE_COMPLETED) {
      result.error = "job " + std::to_string(created.job_id) + " ended in state " +
                     std::to_string(ended.job_state) + ", not completed (9), within 10 s";
      return result;
    }
    ++result.jobs;
  }
  SetRate(result, start);
  // With a limit of zero no job runs, and the result is not ok although `error` is empty.
  result.ok = result.jobs > 0;
  return result;
}

JobCycleResult RunSpawnLimit(const std::string& command, const JobCycleOptions& options) {
  JobCycleResult result;
  auto start = Clock::now();
  auto deadline = start + Seconds(options.max_seconds);
  while (result.jobs < options.max_jobs && Clock::now() < deadline) {
    pid_t pid;
    // The server's own way of starting a command, so the row measures it.
    if (quillpost::platform::SpawnProcess({command}, nullptr, {}, &pid) != 0) {
      result.error = "cannot start " + command;
      return result;
    }
    int status = 0;
    // Waits again when a signal interrupts the call; otherwise the next start could overlap this
    // child and leave it unreaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ++result.jobs;
  }
  SetRate(result, start);
  result.ok = result.jobs > 0;
  return result;
}

}  // namespace quillpost::bench
