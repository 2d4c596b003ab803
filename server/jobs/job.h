// A print job: one request with at most one document.
//
// Lifetime: the printer's job list holds one reference to every job until
// the job is retired from the history. A thread that goes on using a job
// after the printer lock is released (the connection feeding or answering
// for it, the processing thread) holds a JobPtr of its own, so retirement
// only drops the list's reference and the job is freed with the last one.
//
// Locking: fields marked "printer lock" are changed only with the printer's
// lock taken for writing and read with it taken at least for reading.
// "Fixed" fields are set by create_job before the job enters the list and
// never change, so they are read without the lock.
#pragma once

#include <cups/ipp.h>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "cups_ptr.h"
#include "unique_fd.h"

namespace quillpost {

struct RequestContext;
struct Printer;

// Which kind of print-command line last set Job::message.
enum class JobMessageLevel { kNone, kError, kInfo };

struct Job {
  int id = 0;                  // fixed; "job-id", never reused while the server runs
  std::string name;            // fixed; "job-name", may be empty
  std::string user_name;       // fixed; "requesting-user-name" or "anonymous"
  time_t created_time = 0;     // fixed
  Printer* printer = nullptr;  // fixed; the printer outlives every job

  // Document MIME type; empty until known (Create-Job). Printer lock; set
  // only by the thread that claimed the document (has_document) before the
  // document is stored, so that thread and the processing thread read it
  // without the lock.
  std::string format;
  // Job group attributes. Printer lock; changed only by create_job and by
  // the thread that claimed the document, which may read it without the lock.
  IppPtr attributes;
  // Set once a request has taken on the job's document (Print-Job, Print-URI,
  // or a Send-Document/Send-URI that passed its checks); a second one is
  // refused. Printer lock.
  bool has_document = false;

  int state = IPP_JSTATE_HELD;                             // printer lock
  std::optional<std::string> message;                      // printer lock
  JobMessageLevel message_level = JobMessageLevel::kNone;  // printer lock
  time_t processing_time = 0;     // 0 until processing starts; printer lock
  time_t completed_time = 0;      // 0 while unfinished; printer lock
  int impressions = 0;            // printer lock
  int impressions_completed = 0;  // printer lock
  bool cancel_requested = false;  // printer lock
  // Empty until the document is stored completely. Printer lock; set once,
  // then read-only, so the processing thread reads it without the lock.
  std::string spool_path;
  // True while the document is being written to the spool file, until it is
  // stored or given up. Printer lock. The descriptor itself belongs to the
  // receiving thread alone, so it is opened, written and closed outside the
  // lock.
  bool incoming = false;

  // What a cancel interrupts (interrupt_job_locked). Each descriptor is set
  // by the thread that waits on it and cleared, under the printer lock,
  // before that thread lets go of it, so a cancel never touches a
  // descriptor after it was closed and reused.
  //
  // The socket the document arrives on while it is read (the client's
  // connection, or the connection fetching the document URI), or -1.
  int transfer_fd = -1;  // printer lock
  // An event descriptor that wakes the processing thread, which then stops
  // the print command, or -1.
  int processing_wake_fd = -1;  // printer lock
  // Set by interrupt_job_locked and never cleared: read without the lock
  // where a look per piece of a document must cost nothing, and by libcups
  // while it connects to a document URI's server.
  std::atomic<int> interrupted{0};
};

using JobPtr = std::shared_ptr<Job>;

// Ordering of the printer's job list: the second's id minus the first's, so
// the newest job comes first.
int compare_jobs(const Job& a, const Job& b);

// Makes a job from a validated request and makes it the active job. Returns
// null when another job is unfinished (the caller answers server-error-busy)
// or memory ran out. A job made by any operation but Create-Job has its
// document claimed for the caller. Takes the printer lock for writing.
JobPtr create_job(RequestContext& context);

// The job named by the request's "job-uri" or "job-id", or null. Takes the
// printer lock for reading; the returned reference keeps the job alive.
JobPtr find_job(RequestContext& context);

// The same lookup with the printer lock already held (read or write).
JobPtr find_job_locked(RequestContext& context);

// The job with `id`, or null; the printer lock is held (read or write).
JobPtr find_job_by_id_locked(const Printer& printer, long id);

// Mode of every file the server makes for a job: what was printed is the
// server's user's alone.
constexpr unsigned kJobFileMode = 0600;

// Creates the file "<directory>/<id>-<name>.<extension>" for the job and
// returns its descriptor, invalid with errno set on failure. A file of that
// name is never replaced: the first free "<id>-<name>-2.<extension>",
// "-3" and so on is made instead. A null extension is chosen from the job's
// format. The path is written into `path`. Called without the printer lock
// by the thread that owns the job's document, for which the job's name and
// format do not change meanwhile.
platform::UniqueFd create_job_file(const Job& job, char* path, size_t path_size,
                                   const char* directory, const char* extension);

// How long a finished job stays in the history, in seconds.
inline constexpr int kJobHistorySeconds = 60;

// Retires every job that finished more than kJobHistorySeconds ago, and the
// finished jobs beyond the newest JobHistoryLimit (test_knobs.h). Takes the
// printer lock for writing; spool files are deleted after it is released.
void clean_job_history(Printer& printer);

// Aborts the active job when it was made by Create-Job and no document was
// announced for it within kMultipleOperationTimeout seconds, so a client
// that went away does not block every later job. Takes the printer lock for
// writing.
void abort_job_without_document(Printer& printer);

// Drops the job list's reference to a job that has already left the list,
// deleting its spool file unless KeepFiles is set. Call without the printer
// lock.
void release_job(JobPtr job);

// Ends what a job's threads wait on, once cancel_requested is set or the
// server stops: the document transfer in progress (its socket is shut down
// for reading) and the print command (the processing thread is woken and
// stops it). Call with the printer lock held for writing.
void interrupt_job_locked(Job& job);

// "job-state-message" and "job-state-reasons" for a job without a message of
// its own. Call with the printer lock held.
const char* job_state_message(const Job& job);
const char* job_state_reason(const Job& job);

}  // namespace quillpost
