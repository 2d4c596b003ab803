// Cancel-Job, Cancel-My-Jobs, Close-Job and Identify-Printer.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "job.h"
#include "job_operations.h"
#include "printer.h"
#include "request_context.h"
#include "server_clock.h"
#include "server_messages.h"
#include "shared_ipp.h"

namespace quillpost {

namespace {

// The request's job, looked up under `guard`. When there is none the lock
// is released and the request answered; returns null then.
template <typename Lock>
JobPtr find_job_or_refuse(RequestContext& context, Lock& guard) {
  JobPtr job = find_job_locked(context);
  if (!job) {
    guard.unlock();
    respond_ipp(context, IPP_STATUS_ERROR_NOT_FOUND, messages::kJobDoesNotExist);
  }
  return job;
}

// The finished state that keeps `job` from being canceled ("completed",
// "aborted", "canceled"), or null when it can be. Caller holds the printer
// lock.
const char* finished_state_locked(const Job& job) {
  switch (job.state) {
    case IPP_JSTATE_COMPLETED:
      return "completed";
    case IPP_JSTATE_ABORTED:
      return "aborted";
    case IPP_JSTATE_CANCELED:
      return "canceled";
    default:
      return nullptr;
  }
}

// Cancels a job that finished_state_locked() accepted: at once, or, while
// its document arrives or its command runs, by asking the thread feeding it,
// which ends the transfer or stops the command and settles the job as
// canceled. Caller holds the printer lock for writing.
void cancel_locked(Job& job) {
  if (job.state == IPP_JSTATE_PROCESSING || (job.state == IPP_JSTATE_HELD && job.incoming)) {
    job.cancel_requested = true;
    interrupt_job_locked(job);
  } else {
    job.state = IPP_JSTATE_CANCELED;
    job.completed_time = current_time();
  }
}

}  // namespace

void ipp_cancel_job(RequestContext& context) {
  std::unique_lock guard(context.printer->lock);
  JobPtr job = find_job_or_refuse(context, guard);
  if (!job) return;
  int id = job->id;
  const char* finished = finished_state_locked(*job);
  if (!finished) cancel_locked(*job);
  guard.unlock();
  if (finished) {
    respond_ipp(context, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kCannotCancel, id, finished);
    return;
  }
  respond_ipp(context, IPP_STATUS_OK, nullptr);
}

// The requesting user's jobs are those whose "job-originating-user-name"
// equals the request's "requesting-user-name" (or "anonymous" without one),
// compared as Get-Jobs' "my-jobs" does. With "job-ids" only the listed jobs
// are canceled, and only when every one of them can be: otherwise nothing
// changes, the first fault is the answer and every faulty id is returned as
// unsupported. Without it every unfinished job of the user is canceled.
void ipp_cancel_my_jobs(RequestContext& context) {
  ipp_t* request = context.request.get();
  ipp_attribute_t* user = find_attribute(request, "requesting-user-name", IPP_TAG_NAME);
  const char* name = user ? ippGetString(user, 0, nullptr) : nullptr;
  std::string user_name = name ? name : "anonymous";
  ipp_attribute_t* job_ids = find_attribute(request, "job-ids", IPP_TAG_ZERO);
  if (job_ids && (ippGetGroupTag(job_ids) != IPP_TAG_OPERATION ||
                  ippGetValueTag(job_ids) != IPP_TAG_INTEGER)) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kBadJobIds);
    return;
  }
  auto owned = [&](const Job& job) {
    return !strcasecmp(job.user_name.c_str(), user_name.c_str());
  };

  std::unique_lock guard(context.printer->lock);
  if (!job_ids) {
    for (const JobPtr& job : context.printer->jobs)
      if (owned(*job) && !finished_state_locked(*job)) cancel_locked(*job);
    guard.unlock();
    respond_ipp(context, IPP_STATUS_OK, nullptr);
    return;
  }

  // The listed ids that cannot be canceled, and the answer for the first.
  std::vector<int> faulty;
  ipp_status_t status = IPP_STATUS_OK;
  std::string message;
  auto refuse = [&](int id, ipp_status_t fault, std::string text) {
    if (faulty.empty()) {
      status = fault;
      message = std::move(text);
    }
    faulty.push_back(id);
  };
  std::vector<JobPtr> jobs;
  for (int i = 0, count = ippGetCount(job_ids); i < count; ++i) {
    int id = ippGetInteger(job_ids, i);
    JobPtr job = find_job_by_id_locked(*context.printer, id);
    char text[128];
    if (!job) {
      snprintf(text, sizeof(text), messages::kListedJobDoesNotExist, id);
      refuse(id, IPP_STATUS_ERROR_NOT_FOUND, text);
    } else if (!owned(*job)) {
      snprintf(text, sizeof(text), messages::kListedJobNotOwned, id);
      refuse(id, IPP_STATUS_ERROR_NOT_AUTHORIZED, text);
    } else if (const char* finished = finished_state_locked(*job)) {
      snprintf(text, sizeof(text), messages::kCannotCancel, id, finished);
      refuse(id, IPP_STATUS_ERROR_NOT_POSSIBLE, text);
    } else {
      jobs.push_back(std::move(job));
    }
  }
  if (faulty.empty())
    for (const JobPtr& job : jobs) cancel_locked(*job);
  guard.unlock();

  if (faulty.empty()) {
    respond_ipp(context, IPP_STATUS_OK, nullptr);
    return;
  }
  respond_ipp(context, status, "%s", message.c_str());
  ippAddIntegers(context.response.get(), IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_INTEGER, "job-ids",
                 static_cast<int>(faulty.size()), faulty.data());
}

void ipp_close_job(RequestContext& context) {
  std::shared_lock guard(context.printer->lock);
  JobPtr job = find_job_or_refuse(context, guard);
  if (!job) return;
  int id = job->id;
  int state = job->state;
  guard.unlock();
  switch (state) {
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:
      respond_ipp(context, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kAlreadyClosed, id);
      break;
    case IPP_JSTATE_CANCELED:
      respond_ipp(context, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kCannotClose, id, "canceled");
      break;
    case IPP_JSTATE_ABORTED:
      respond_ipp(context, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kCannotClose, id, "aborted");
      break;
    case IPP_JSTATE_COMPLETED:
      respond_ipp(context, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kCannotClose, id, "completed");
      break;
    default:
      respond_ipp(context, IPP_STATUS_OK, nullptr);
  }
}

void ipp_identify_printer(RequestContext& context) {
  ipp_t* request = context.request.get();
  ipp_attribute_t* actions = find_attribute(request, "identify-actions", IPP_TAG_KEYWORD);
  ipp_attribute_t* message = find_attribute(request, "message", IPP_TAG_TEXT);

  if (!actions || ippContainsString(actions, "sound")) {
    (void)!write(STDOUT_FILENO, "\a", 1);
  }
  if (actions && ippContainsString(actions, "display")) {
    const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
    std::string line = std::string("IDENTIFY from ") + context.peer_name + ": " +
                       (text ? text : "No message supplied") + "\n";
    (void)!write(STDOUT_FILENO, line.data(), line.size());
  }
  respond_ipp(context, IPP_STATUS_OK, nullptr);
}

}  // namespace quillpost
