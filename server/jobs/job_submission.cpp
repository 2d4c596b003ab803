// Print-Job, Print-URI, Validate-Job, Create-Job, Send-Document and
// Send-URI: the operations that make jobs and give them their document.
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "client.h"
#include "document_attributes.h"
#include "document_transfer.h"
#include "ipp_operations.h"
#include "ipp_request.h"
#include "job_queries.h"
#include "job_validation.h"
#include "printer.h"
#include "server_messages.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

void respond_busy(Client& client) {
  respond_ipp(client, IPP_STATUS_ERROR_BUSY, messages::kPrinterBusy);
}

// Answers the refusals for a job that cannot take a document; returns
// false then. Call with the printer lock held; `guard` is released before
// answering.
template <typename Lock>
bool document_acceptable(Client& client, const JobPtr& job, Lock& guard) {
  if (!job) {
    guard.unlock();
    respond_ipp(client, IPP_STATUS_ERROR_NOT_FOUND, messages::kJobDoesNotExist);
  } else if (job->state >= IPP_JSTATE_PROCESSING) {
    guard.unlock();
    respond_ipp(client, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kJobNotPending);
  } else if (job->has_document) {
    guard.unlock();
    respond_ipp(client, IPP_STATUS_ERROR_MULTIPLE_JOBS_NOT_SUPPORTED, messages::kMultipleDocuments);
  } else {
    return true;
  }
  return false;
}

// The checks Send-Document and Send-URI share. Returns the job, or null
// with the response set and the body discarded.
JobPtr job_for_document(Client& client) {
  JobPtr job;
  {
    std::shared_lock guard(client.printer->lock);
    job = find_job_locked(client);
    if (!document_acceptable(client, job, guard)) job.reset();
  }
  if (!job) {
    discard_request_body(client);
    return nullptr;
  }

  ipp_attribute_t* last = find_attribute(client.request.get(), "last-document", IPP_TAG_ZERO);
  if (!job_attributes_within_limits(client)) {
    // Answered: the document's job attributes would join the job's.
  } else if (!last) {
    respond_ipp(client, IPP_STATUS_ERROR_BAD_REQUEST, messages::kMissingLastDocument);
  } else if (ippGetGroupTag(last) != IPP_TAG_OPERATION) {
    respond_ipp(client, IPP_STATUS_ERROR_BAD_REQUEST, messages::kLastDocumentGroup);
  } else if (ippGetCount(last) != 1 || ippGetValueTag(last) != IPP_TAG_BOOLEAN ||
             !ippGetBoolean(last, 0)) {
    respond_unsupported(client, last);
  } else if (valid_doc_attributes(client)) {
    return job;
  }
  discard_request_body(client);
  return nullptr;
}

// Takes on the job's document for this request: checks again, now under the
// write lock, that the job still waits for one (the document checks may
// have waited for the body while another request claimed it or the job was
// canceled), then adds the request's job-group attributes and settles the
// format. The document's own attributes replace those the job was created
// with. Returns false with the response set and the body discarded.
bool claim_document(Client& client, const JobPtr& job) {
  std::unique_lock guard(client.printer->lock);
  if (!document_acceptable(client, job, guard)) {
    discard_request_body(client);
    return false;
  }
  ipp_t* attrs = job->attributes.get();
  ipp_t* request = client.request.get();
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

void ipp_print_job(Client& client) {
  if (!valid_job_attributes(client)) {
    discard_request_body(client);
    return;
  }
  if (!has_document_data(client)) {
    if (!respond_corrupt_document(client))
      respond_ipp(client, IPP_STATUS_ERROR_BAD_REQUEST, messages::kNoFile);
    return;
  }
  JobPtr job = create_job(client);
  if (!job) {
    respond_busy(client);
    return;
  }
  finish_document_data(client, job);
}

void ipp_print_uri(Client& client) {
  if (!valid_job_attributes(client)) {
    discard_request_body(client);
    return;
  }
  JobPtr job = create_job(client);
  if (!job) {
    respond_busy(client);
    return;
  }
  finish_document_uri(client, job);
}

void ipp_validate_job(Client& client) {
  if (valid_job_attributes(client)) respond_ipp(client, IPP_STATUS_OK, nullptr);
}

void ipp_create_job(Client& client) {
  if (!valid_job_attributes(client)) {
    discard_request_body(client);
    return;
  }
  if (has_document_data(client)) {
    respond_ipp(client, IPP_STATUS_ERROR_BAD_REQUEST, messages::kUnexpectedDocumentData);
    return;
  }
  JobPtr job = create_job(client);
  if (!job) {
    respond_busy(client);
    return;
  }
  respond_ipp(client, IPP_STATUS_OK, nullptr);
  answer_job_attributes(client, *job, true);
}

void ipp_send_document(Client& client) {
  JobPtr job = job_for_document(client);
  if (!job || !claim_document(client, job)) return;
  finish_document_data(client, job);
}

void ipp_send_uri(Client& client) {
  JobPtr job = job_for_document(client);
  if (!job || !claim_document(client, job)) return;
  finish_document_uri(client, job);
}

}  // namespace quillpost
