// Print-Job, Print-URI, Validate-Job, Create-Job, Send-Document and
// Send-URI: the operations that make jobs and give them their document.
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "document_attributes.h"
#include "document_transfer.h"
#include "job_operations.h"
#include "job_queries.h"
#include "job_validation.h"
#include "printer.h"
#include "request_context.h"
#include "server_messages.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

void respond_busy(RequestContext& context) {
  respond_ipp(context, IPP_STATUS_ERROR_BUSY, messages::kPrinterBusy);
}

// Answers the refusals for a job that cannot take a document; returns
// false then. Call with the printer lock held; `guard` is released before
// answering.
template <typename Lock>
bool document_acceptable(RequestContext& context, const JobPtr& job, Lock& guard) {
  if (!job) {
    guard.unlock();
    respond_ipp(context, IPP_STATUS_ERROR_NOT_FOUND, messages::kJobDoesNotExist);
  } else if (job->state >= IPP_JSTATE_PROCESSING) {
    guard.unlock();
    respond_ipp(context, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kJobNotPending);
  } else if (job->has_document) {
    guard.unlock();
    respond_ipp(context, IPP_STATUS_ERROR_MULTIPLE_JOBS_NOT_SUPPORTED,
                messages::kMultipleDocuments);
  } else {
    return true;
  }
  return false;
}

// A new job for the request, or null answered busy.
JobPtr create_job_or_refuse(RequestContext& context) {
  JobPtr job = create_job(context);
  if (!job) respond_busy(context);
  return job;
}

// The checks Send-Document and Send-URI share. Returns the job, or null
// with the response set; the connection drops the rest of the body.
JobPtr job_for_document(RequestContext& context) {
  JobPtr job;
  {
    std::shared_lock guard(context.printer->lock);
    job = find_job_locked(context);
    if (!document_acceptable(context, job, guard)) job.reset();
  }
  if (!job) return nullptr;

  ipp_attribute_t* last = find_attribute(context.request.get(), "last-document", IPP_TAG_ZERO);
  if (!job_attributes_within_limits(context)) {
    // Answered: the document's job attributes would join the job's.
  } else if (!last) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kMissingLastDocument);
  } else if (ippGetGroupTag(last) != IPP_TAG_OPERATION) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kLastDocumentGroup);
  } else if (ippGetCount(last) != 1 || ippGetValueTag(last) != IPP_TAG_BOOLEAN ||
             !ippGetBoolean(last, 0)) {
    respond_unsupported(context, last);
  } else if (valid_doc_attributes(context)) {
    return job;
  }
  return nullptr;
}

// Takes on the job's document for this request: checks again, now under the
// write lock, that the job still waits for one (the document checks may
// have waited for the body while another request claimed it or the job was
// canceled), then adds the request's job-group attributes and settles the
// format. The document's own attributes replace those the job was created
// with. Returns false with the response set.
bool claim_document(RequestContext& context, const JobPtr& job) {
  std::unique_lock guard(context.printer->lock);
  if (!document_acceptable(context, job, guard)) return false;
  ipp_t* attrs = job->attributes.get();
  ipp_t* request = context.request.get();
  // The request is this connection's own, so its cursor may be used.
  for (ipp_attribute_t* attr = ippFirstAttribute(request); attr; attr = ippNextAttribute(request)) {
    const char* name = ippGetName(attr);
    if (!name || ippGetGroupTag(attr) != IPP_TAG_JOB) continue;
    while (ipp_attribute_t* old = find_attribute(attrs, name, IPP_TAG_ZERO))
      ippDeleteAttribute(attrs, old);
  }
  AttributeFilter filter{nullptr, IPP_TAG_JOB};
  copy_attributes(attrs, request, filter_cb_adapter, &filter);
  ipp_attribute_t* format = find_attribute(attrs, "document-format-detected", IPP_TAG_MIMETYPE);
  if (!format) format = find_attribute(attrs, "document-format-supplied", IPP_TAG_MIMETYPE);
  job->format = format ? ippGetString(format, 0, nullptr) : "application/octet-stream";
  job->has_document = true;
  return true;
}

}  // namespace

void ipp_print_job(RequestContext& context) {
  if (!valid_job_attributes(context)) return;
  if (!has_document_data(context)) {
    if (!respond_corrupt_document(context))
      respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kNoFile);
    return;
  }
  JobPtr job = create_job_or_refuse(context);
  if (!job) return;
  finish_document_data(context, job);
}

void ipp_print_uri(RequestContext& context) {
  if (!valid_job_attributes(context)) return;
  JobPtr job = create_job_or_refuse(context);
  if (!job) return;
  finish_document_uri(context, job);
}

void ipp_validate_job(RequestContext& context) {
  if (valid_job_attributes(context)) respond_ipp(context, IPP_STATUS_OK, nullptr);
}

void ipp_create_job(RequestContext& context) {
  if (!valid_job_attributes(context)) return;
  if (has_document_data(context)) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kUnexpectedDocumentData);
    return;
  }
  JobPtr job = create_job_or_refuse(context);
  if (!job) return;
  respond_ipp(context, IPP_STATUS_OK, nullptr);
  answer_job_attributes(context, *job, true);
}

void ipp_send_document(RequestContext& context) {
  JobPtr job = job_for_document(context);
  if (!job || !claim_document(context, job)) return;
  finish_document_data(context, job);
}

void ipp_send_uri(RequestContext& context) {
  JobPtr job = job_for_document(context);
  if (!job || !claim_document(context, job)) return;
  finish_document_uri(context, job);
}

}  // namespace quillpost
