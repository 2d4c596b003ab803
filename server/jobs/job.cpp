// Making, finding and naming jobs, and what their states report.
#include "job.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "printer.h"
#include "request_context.h"
#include "server_clock.h"
#include "server_log.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

// Turns IPP requests into job records, finds those records again, creates their spool files and
// words their states for clients. Creation and lookup meet in the printer's job list, guarded by
// the printer lock: create_job holds it exclusively from its busy check to the insertion, find_job
// shares it, and the functions ending in _locked leave it to the caller. What create_job records
// (id, format, job attributes) later shapes the file name that create_job_file builds, and the
// state it sets is what the message and reason functions report on.
const char* string_value(ipp_t* ipp, const char* name, ipp_tag_t tag) {
  ipp_attribute_t* attr = find_attribute(ipp, name, tag);
  return attr ? ippGetString(attr, 0, nullptr) : nullptr;
}

// Matching ignores case, and a format outside the table, such as application/octet-stream, gives
// "dat".
const char* extension_for_format(const std::string& format) {
  static const struct {
    const char* format;
    const char* extension;
  } kExtensions[] = {{"image/jpeg", "jpg"},
                     {"image/png", "png"},
                     {"image/pwg-raster", "pwg"},
                     {"image/urf", "urf"},
                     {"application/pdf", "pdf"},
                     {"application/postscript", "ps"},
                     {"application/vnd.hp-pcl", "pcl"}};
  for (const auto& entry : kExtensions)
    if (!strcasecmp(format.c_str(), entry.format)) return entry.extension;
  return "dat";
}

// Names tried for one job file before its creation fails with EEXIST.
constexpr int kMaxFileNameCopies = 10000;

// Keeps the list in compare_jobs order by stopping at the first entry that does not sort before
// the new job. The caller holds the printer lock exclusively.
void insert_job(Printer& printer, const JobPtr& job) {
  auto at = printer.jobs.begin();
  while (at != printer.jobs.end() && compare_jobs(**at, *job) < 0) ++at;
  printer.jobs.insert(at, job);
}

}  // namespace

// Returns null while the printer's active job is unfinished. The exclusive lock covers the whole
// function, so two requests cannot both pass that check or draw the same id.
JobPtr create_job(RequestContext& context) {
  Printer& printer = *context.printer;
  ipp_t* request = context.request.get();
  std::unique_lock guard(printer.lock);

  // Pending, held, processing and stopped are numerically below canceled, so a job still waiting
  // for its document blocks a new one too; canceled, aborted and completed jobs do not.
  if (printer.active_job && printer.active_job->state < IPP_JSTATE_CANCELED) return nullptr;

  JobPtr job = std::make_shared<Job>();
  job->printer = &printer;
  job->attributes.reset(ippNew());
  // The job stays held until mark_stored makes it pending with its document.
  job->state = IPP_JSTATE_HELD;
  ipp_t* attrs = job->attributes.get();

  // This copy comes before the format lookup below, which reads the job's own attributes rather
  // than the request's.
  AttributeFilter filter{nullptr, IPP_TAG_JOB};
  copy_attributes(attrs, request, filter_cb_adapter, &filter);

  const char* user = string_value(request, "requesting-user-name", IPP_TAG_NAME);
  job->user_name = user ? user : "anonymous";
  ippAddString(attrs, IPP_TAG_JOB, IPP_TAG_NAME, "job-originating-user-name", nullptr,
               job->user_name.c_str());

  if (ippGetOperation(request) != IPP_OP_CREATE_JOB) {
    // A detected type wins over the supplied one: octet-stream supplied but application/pdf
    // detected stores application/pdf, and so a "pdf" file name.
    const char* format = string_value(attrs, "document-format-detected", IPP_TAG_MIMETYPE);
    if (!format) format = string_value(attrs, "document-format-supplied", IPP_TAG_MIMETYPE);
    job->format = format ? format : "application/octet-stream";
    job->has_document = true;
  }

  if (ipp_attribute_t* attr = find_attribute(request, "job-impressions", IPP_TAG_INTEGER))
    job->impressions = ippGetInteger(attr, 0);
  if (const char* name = string_value(request, "job-name", IPP_TAG_NAME)) job->name = name;

  job->id = printer.next_job_id++;

  time_t now = current_time();
  job->created_time = now;
  ippAddDate(attrs, IPP_TAG_JOB, "date-time-at-creation", ippTimeToDate(now));
  ippAddInteger(attrs, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", job->id);
  char uri[1024];
  // find_job_locked parses this same shape, the printer URI, a slash and the id, so the two must
  // change together.
  snprintf(uri, sizeof(uri), "%s/%d", printer.printer_uri.c_str(), job->id);
  ippAddString(attrs, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, uri);
  char uuid[64];
  httpAssembleUUID(printer.host_name.c_str(), printer.port, printer.name.c_str(), job->id, uuid,
                   sizeof(uuid));
  ippAddString(attrs, IPP_TAG_JOB, IPP_TAG_URI, "job-uuid", nullptr, uuid);
  const char* printer_uri = string_value(request, "printer-uri", IPP_TAG_URI);
  ippAddString(attrs, IPP_TAG_JOB, IPP_TAG_URI, "job-printer-uri", nullptr,
               printer_uri ? printer_uri : printer.printer_uri.c_str());
  // Counted in seconds from the printer's start: started at 1000 and created at 1060 gives 60.
  ippAddInteger(attrs, IPP_TAG_JOB, IPP_TAG_INTEGER, "time-at-creation",
                static_cast<int>(now - printer.started_at));

  insert_job(printer, job);
  // A plain pointer that owns nothing; the reference in the list keeps the job alive.
  printer.active_job = job.get();
  return job;
}

// A "job-uri" takes precedence, and one that does not match returns null without falling back to
// "job-id". The caller holds the printer lock.
JobPtr find_job_locked(RequestContext& context) {
  Printer& printer = *context.printer;
  ipp_t* request = context.request.get();
  long id;
  if (const char* uri = string_value(request, "job-uri", IPP_TAG_URI)) {
    // The slash test rejects a longer printer path sharing the prefix: with ".../print" as printer
    // URI, ".../print2/5" names no job.
    if (strncmp(uri, printer.printer_uri.c_str(), printer.printer_uri_len) ||
        uri[printer.printer_uri_len] != '/')
      return nullptr;
    // Leading digits only, like atoi; out-of-range numbers name no job.
    id = strtol(uri + printer.printer_uri_len + 1, nullptr, 10);
  } else if (ipp_attribute_t* attr = find_attribute(request, "job-id", IPP_TAG_INTEGER)) {
    id = ippGetInteger(attr, 0);
  } else {
    return nullptr;
  }
  return find_job_by_id_locked(printer, id);
}

// The id stays a long, so an oversized number from a URI is compared as it is instead of being
// narrowed onto an existing id.
JobPtr find_job_by_id_locked(const Printer& printer, long id) {
  for (const JobPtr& job : printer.jobs)
    if (job->id == id) return job;
  return nullptr;
}

// The lock is gone on return: the reference keeps the job alive, but reading its changing fields
// needs the lock again.
JobPtr find_job(RequestContext& context) {
  std::shared_lock guard(context.printer->lock);
  return find_job_locked(context);
}

// On success `path` holds the name of the new, empty file. On failure the descriptor is invalid
// and errno tells why, which open_spool_file reports.
platform::UniqueFd create_job_file(const Job& job, char* path, size_t path_size,
                                   const char* directory, const char* extension) {
  const char* job_name = nullptr;
  if (ipp_attribute_t* attr = find_attribute(job.attributes.get(), "job-name", IPP_TAG_NAME))
    job_name = ippGetString(attr, 0, nullptr);
  if (!job_name) job_name = "untitled";

  // The base name takes at most 255 characters, and no more than leaves room
  // for "<id>-" and ".<extension>" in one file-name component (NAME_MAX).
  if (!extension) extension = extension_for_format(job.format);
  char prefix[16];
  int prefix_length = snprintf(prefix, sizeof(prefix), "%d-", job.id);
  size_t limit = 255;
  size_t overhead = static_cast<size_t>(prefix_length) + 1 + strlen(extension);
  // With NAME_MAX 255, job 42 and "pdf", the overhead is 3 + 1 + 3 = 7, leaving 248 characters for
  // the base name.
  limit = overhead >= NAME_MAX ? 0 : std::min(limit, static_cast<size_t>(NAME_MAX) - overhead);

  char name[256];
  size_t length = 0;
  for (const char* p = job_name; *p && length < limit; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // "My Report (v2).pdf" becomes "my_report_v2_pdf": each run of other characters, slashes and
    // dots included, shrinks to one underscore, so the job name cannot add a directory level.
    if (isascii(c) && (isalnum(c) || c == '-')) {
      name[length++] = static_cast<char>(tolower(c));
    } else {
      name[length++] = '_';
      while (p[1] && !(isascii(static_cast<unsigned char>(p[1])) &&
                       (isalnum(static_cast<unsigned char>(p[1])) || p[1] == '-')))
        ++p;
    }
  }
  name[length] = '\0';

  // Job ids start at 1 again in every run, so a name may be taken by an
  // earlier run's document (or by anyone else's file, or a link planted in
  // its place): the file is only ever made new, under the next free name,
  // cutting the base name where the suffix needs the room.
  for (int copy = 1; copy <= kMaxFileNameCopies; ++copy) {
    char suffix[16] = "";
    // The first try has no suffix, so "7-report.pdf" is followed by "7-report-2.pdf".
    if (copy > 1) snprintf(suffix, sizeof(suffix), "-%d", copy);
    size_t suffix_length = strlen(suffix);
    // With a limit of 248, a full-length name keeps 246 characters beside "-2".
    int kept =
        static_cast<int>(std::min(length, limit > suffix_length ? limit - suffix_length : 0));
    int written = snprintf(path, path_size, "%s/%d-%.*s%s.%s", directory, job.id, kept, name,
                           suffix, extension);
    // O_EXCL makes an existing name, even a symbolic link, fail with EEXIST instead of being
    // opened.
    platform::UniqueFd fd(
        open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(kJobFileMode)));
    if (fd || errno != EEXIST) return fd;
    // A path cut to the buffer loses the suffix: no other name to try.
    if (written < 0 || static_cast<size_t>(written) >= path_size) break;
  }
  errno = EEXIST;
  return platform::UniqueFd();
}

// Reaches the job wherever it is: the flag for loops that poll it, the shutdown for a read blocked
// on the transfer socket, the write for processing. The caller holds the printer lock, under which
// TransferWatch sets and clears transfer_fd.
void interrupt_job_locked(Job& job) {
  job.interrupted = 1;
  // Only the reading side ends and the descriptor stays open, so its owner still closes it and a
  // pushed request can still be answered.
  if (job.transfer_fd >= 0) shutdown(job.transfer_fd, SHUT_RD);
  if (job.processing_wake_fd >= 0) {
    uint64_t one = 1;
    (void)!write(job.processing_wake_fd, &one, sizeof(one));
  }
}

namespace {

// What a job's state says, as a message and as its one reason keyword; the
// two always describe the same case.
struct StateText {
  const char* message;
  const char* reason;
};

// Reads fields that change under the printer lock, so callers hold it at least shared.
StateText state_text(const Job& job) {
  switch (job.state) {
    case IPP_JSTATE_PENDING:
      return {"Job pending.", "none"};
    case IPP_JSTATE_HELD:
      // Tested before the hold attribute, so a held job whose document is arriving reports the
      // arrival.
      if (job.incoming) return {"Job incoming.", "job-incoming"};
      if (find_attribute(job.attributes.get(), "job-hold-until", IPP_TAG_ZERO))
        return {"Job held.", "job-hold-until-specified"};
      return {"Job created.", "job-data-insufficient"};
    case IPP_JSTATE_PROCESSING:
      // A cancel during processing leaves the state at processing until the work stops; only the
      // text changes.
      return job.cancel_requested ? StateText{"Job canceling.", "processing-to-stop-point"}
                                  : StateText{"Job printing.", "job-printing"};
    case IPP_JSTATE_STOPPED:
      return {"Job stopped.", "job-stopped"};
    case IPP_JSTATE_CANCELED:
      return {"Job canceled.", "job-canceled-by-user"};
    case IPP_JSTATE_ABORTED:
      return {"Job aborted.", "aborted-by-system"};
    default:
      return {"Job completed.", "job-completed-successfully"};
  }
}

}  // namespace

// The pointer refers to a string literal, so it stays valid after the temporary StateText and the
// lock are gone.
const char* job_state_message(const Job& job) { return state_text(job).message; }

const char* job_state_reason(const Job& job) { return state_text(job).reason; }

}  // namespace quillpost
