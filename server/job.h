// A print job: one request with at most one document. The printer's job list
// owns every Job; fields that several threads touch are guarded by the
// printer's lock (taken for writing to change them, for reading to report).
#pragma once

#include <cups/ipp.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "cups_ptr.h"

namespace quillpost {

struct Client;
struct Printer;

// Which kind of print-command line last set Job::message.
enum class JobMessageLevel { kNone, kError, kInfo };

struct Job {
  int id = 0;                          // "job-id"; never reused while the server runs
  std::string name;                    // "job-name", may be empty
  std::string user_name;               // "requesting-user-name" or "anonymous"
  std::string format;                  // document MIME type; empty until known (Create-Job)
  int state = IPP_JSTATE_HELD;         // guarded by printer lock
  std::optional<std::string> message;  // guarded by printer lock
  JobMessageLevel message_level = JobMessageLevel::kNone;  // guarded by printer lock
  time_t created_time = 0;
  time_t processing_time = 0;     // 0 until processing starts; guarded by printer lock
  time_t completed_time = 0;      // 0 while unfinished; guarded by printer lock
  int impressions = 0;            // guarded by printer lock
  int impressions_completed = 0;  // guarded by printer lock
  IppPtr attributes;              // job group attributes
  bool cancel_requested = false;  // guarded by printer lock
  std::string spool_path;         // empty until the document is stored completely
  int spool_fd = -1;              // open while the document is being received
  Printer* printer = nullptr;
};

using JobPtr = std::unique_ptr<Job>;

// Ordering of the printer's job list: the second's id minus the first's, so
// the newest job comes first.
int compare_jobs(const Job& a, const Job& b);

// Makes a job from a validated request and makes it the active job. Returns
// null when another job is unfinished (the caller answers server-error-busy)
// or memory ran out. Takes the printer lock for writing.
Job* create_job(Client& client);

// The job named by the request's "job-uri" or "job-id", or null. Takes the
// printer lock for reading; the job may be retired once it is released, so
// callers that go on using the job use find_job_locked instead.
Job* find_job(Client& client);

// The same lookup with the printer lock already held (read or write); the
// job stays valid while the lock is held.
Job* find_job_locked(Client& client);

// Creates (truncating) the file "<directory>/<id>-<name>.<extension>" for the
// job and returns its descriptor, or -1 with errno set. A null extension is
// chosen from the job's format. The path is written into `path`.
int create_job_file(const Job& job, char* path, size_t path_size, const char* directory,
                    const char* extension);

// Retires every job, newest first, that finished more than 60 seconds ago,
// stopping at the first that has not. Takes the printer lock for writing.
void clean_job_history(Printer& printer);

// Frees a job that has already left the job list, deleting its spool file
// unless KeepFiles is set.
void release_job(JobPtr job);

// "job-state-message" and "job-state-reasons" for a job without a message of
// its own. Call with the printer lock held.
const char* job_state_message(const Job& job);
const char* job_state_reason(const Job& job);

}  // namespace quillpost
