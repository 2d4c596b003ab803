// Get-Job-Attributes and Get-Jobs.
#include "job_queries.h"

#include <strings.h>

#include <cstring>
#include <shared_mutex>

#include "job.h"
#include "job_operations.h"
#include "printer.h"
#include "request_context.h"
#include "server_clock.h"
#include "server_log.h"
#include "server_messages.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

// A null array stands for no filter, so it accepts each name. The const_cast is needed because
// cupsArrayFind takes a non-const pointer; the lookup only compares.
bool wanted(cups_array_t* requested, const char* name) {
  return !requested || cupsArrayFind(requested, const_cast<char*>(name));
}

// A zero `when` means the event has not happened yet. The attribute is then still sent, as an
// out-of-band no-value, rather than dropped or shown as a date in 1970.
void add_date_or_no_value(ipp_t* response, cups_array_t* requested, const char* name, time_t when) {
  if (!wanted(requested, name)) return;
  if (when)
    ippAddDate(response, IPP_TAG_JOB, name, ippTimeToDate(when));
  else
    ippAddOutOfBand(response, IPP_TAG_JOB, IPP_TAG_NOVALUE, name);
}

// Like add_date_or_no_value, but the value counts seconds from `started_at`: with a start of 1000
// and an event at 1090, 90 is sent. Zero has to be tested before the subtraction, or an event that
// has not happened would go out as a large negative number.
void add_time_or_no_value(ipp_t* response, cups_array_t* requested, const char* name, time_t when,
                          time_t started_at) {
  if (!wanted(requested, name)) return;
  if (when)
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, name,
                  static_cast<int>(when - started_at));
  else
    ippAddOutOfBand(response, IPP_TAG_JOB, IPP_TAG_NOVALUE, name);
}

// Which job states a "which-jobs" value lists.
struct WhichJobs {
  const char* keyword;
  // Both ends are inclusive. A range is enough because the IPP state numbers are ordered: pending
  // 3, held 4, processing 5, stopped 6, canceled 7, aborted 8, completed 9. So "not-completed"
  // covers 3 to 6 and "completed" covers 7 to 9.
  int low;
  int high;
};
// The first entry is what ipp_get_jobs uses when the request names no "which-jobs", so it has to
// stay first.
constexpr WhichJobs kWhichJobs[] = {
    {"not-completed", IPP_JSTATE_PENDING, IPP_JSTATE_STOPPED},
    {"completed", IPP_JSTATE_CANCELED, IPP_JSTATE_COMPLETED},
    {"aborted", IPP_JSTATE_ABORTED, IPP_JSTATE_ABORTED},
    {"all", IPP_JSTATE_PENDING, IPP_JSTATE_COMPLETED},
    {"canceled", IPP_JSTATE_CANCELED, IPP_JSTATE_CANCELED},
    {"pending", IPP_JSTATE_PENDING, IPP_JSTATE_PENDING},
    {"pending-held", IPP_JSTATE_HELD, IPP_JSTATE_HELD},
    {"processing", IPP_JSTATE_PROCESSING, IPP_JSTATE_PROCESSING},
    {"processing-stopped", IPP_JSTATE_STOPPED, IPP_JSTATE_STOPPED},
};

}  // namespace

void copy_job_attributes(RequestContext& context, const Job& job, cups_array_t* requested) {
  ipp_t* response = context.response.get();
  // The filter applies to the stored attributes only; those computed below are each checked with
  // wanted().
  AttributeFilter filter{requested, IPP_TAG_JOB};
  copy_attributes(response, job.attributes.get(), filter_cb_adapter, &filter);

  time_t started_at = job.printer->started_at;
  add_date_or_no_value(response, requested, "date-time-at-completed", job.completed_time);
  add_date_or_no_value(response, requested, "date-time-at-processing", job.processing_time);
  if (wanted(requested, "job-impressions"))
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-impressions", job.impressions);
  if (wanted(requested, "job-impressions-completed"))
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-impressions-completed",
                  job.impressions_completed);
  // Counted from the same start as the "time-at-" values, so a client can subtract them: an up
  // time of 100 and a "time-at-completed" of 90 mean the job ended 10 seconds ago.
  if (wanted(requested, "job-printer-up-time"))
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-printer-up-time",
                  static_cast<int>(current_time() - started_at));
  if (wanted(requested, "job-state"))
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", job.state);
  // Text the command sent in an ERROR: or INFO: line goes before the text derived from the state.
  if (wanted(requested, "job-state-message"))
    ippAddString(response, IPP_TAG_JOB, IPP_TAG_TEXT, "job-state-message", nullptr,
                 job.message ? job.message->c_str() : job_state_message(job));
  if (wanted(requested, "job-state-reasons"))
    ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr,
                 job_state_reason(job));
  add_time_or_no_value(response, requested, "time-at-completed", job.completed_time, started_at);
  add_time_or_no_value(response, requested, "time-at-processing", job.processing_time, started_at);
}

void ipp_get_job_attributes(RequestContext& context) {
  CupsArrayPtr requested;
  if (!requested_attributes(context, requested)) return;
  // The lookup and the copy share one read lock so the job cannot be
  // retired in between.
  std::shared_lock guard(context.printer->lock);
  JobPtr job = find_job_locked(context);
  if (!job) {
    respond_ipp(context, IPP_STATUS_ERROR_NOT_FOUND, messages::kJobNotFound);
    return;
  }
  respond_ipp(context, IPP_STATUS_OK, nullptr);
  copy_job_attributes(context, *job, requested.get());
}

// Checks the request's filters first, so a refusal is answered before any job is added, then makes
// one pass over the printer's jobs and appends those that pass every filter.
void ipp_get_jobs(RequestContext& context) {
  ipp_t* request = context.request.get();
  const WhichJobs* which = &kWhichJobs[0];
  if (ipp_attribute_t* attr = find_attribute(request, "which-jobs", IPP_TAG_KEYWORD)) {
    const char* value = ippGetString(attr, 0, nullptr);
    log_printf("%s Get-Jobs which-jobs=%s\n", context.peer_name, value);
    // Null marks an unknown keyword: if no entry matches, the request is refused and the value is
    // returned in the unsupported group.
    which = nullptr;
    for (const WhichJobs& entry : kWhichJobs)
      if (!strcmp(value, entry.keyword)) which = &entry;
    if (!which) {
      respond_ipp(context, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, messages::kWhichJobsNotSupported,
                  value);
      ippAddString(context.response.get(), IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_KEYWORD, "which-jobs",
                   nullptr, value);
      return;
    }
  }

  // Zero means no limit, and so does a zero or negative value from the client, since the loop
  // applies only a positive one.
  int limit = 0;
  if (ipp_attribute_t* attr = find_attribute(request, "limit", IPP_TAG_INTEGER)) {
    limit = ippGetInteger(attr, 0);
    log_printf("%s Get-Jobs limit=%d\n", context.peer_name, limit);
  }
  int first_job_id = 1;
  if (ipp_attribute_t* attr = find_attribute(request, "first-job-id", IPP_TAG_INTEGER)) {
    first_job_id = ippGetInteger(attr, 0);
    log_printf("%s Get-Jobs first-job-id=%d\n", context.peer_name, first_job_id);
  }
  // Stays null unless "my-jobs" is true; null turns the owner filter off.
  const char* username = nullptr;
  if (ipp_attribute_t* attr = find_attribute(request, "my-jobs", IPP_TAG_BOOLEAN)) {
    bool my_jobs = ippGetBoolean(attr, 0);
    log_printf("%s Get-Jobs my-jobs=%s\n", context.peer_name, my_jobs ? "true" : "false");
    if (my_jobs) {
      ipp_attribute_t* user = find_attribute(request, "requesting-user-name", IPP_TAG_NAME);
      // Without a name there is nothing to filter by, so the request is refused instead of listing
      // everybody's jobs.
      if (!user) {
        respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kMyJobsNeedsUser);
        return;
      }
      username = ippGetString(user, 0, nullptr);
      log_printf("%s Get-Jobs requesting-user-name=\"%s\"\n", context.peer_name, username);
    }
  }

  CupsArrayPtr requested;
  if (!requested_attributes(context, requested)) return;
  // Nothing fails from here on, so a request that matches no job gets a successful response
  // without job attributes.
  respond_ipp(context, IPP_STATUS_OK, nullptr);

  // Held over the whole loop: the list must not change while it is walked, and copy_job_attributes
  // needs the lock for the fields it reads.
  std::shared_lock guard(context.printer->lock);
  int count = 0;
  for (const JobPtr& job : context.printer->jobs) {
    // `count` grows only for jobs that are listed, so skipped ones do not use up the limit.
    if (limit > 0 && count >= limit) break;
    if (job->state < which->low || job->state > which->high) continue;
    if (job->id < first_job_id) continue;
    if (username && !job->user_name.empty() && strcasecmp(username, job->user_name.c_str()))
      continue;
    // The old count is tested: 0 for the first job, which gets no separator, 1 for the second,
    // which does. Without separators the attributes of neighbouring jobs would run together in one
    // group.
    if (count++) ippAddSeparator(context.response.get());
    copy_job_attributes(context, *job, requested.get());
  }
}

}  // namespace quillpost
