// Cancel-Job, Close-Job and Identify-Printer.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "client.h"
#include "ipp_operations.h"
#include "ipp_request.h"
#include "printer.h"
#include "server_clock.h"
#include "server_messages.h"
#include "shared_ipp.h"

namespace quillpost {

namespace {

// The request's job, looked up under `guard`. When there is none the lock
// is released and the request answered; returns null then.
template <typename Lock>
JobPtr find_job_or_refuse(Client& client, Lock& guard) {
  JobPtr job = find_job_locked(client);
  if (!job) {
    guard.unlock();
    respond_ipp(client, IPP_STATUS_ERROR_NOT_FOUND, messages::kJobDoesNotExist);
  }
  return job;
}

}  // namespace

void ipp_cancel_job(Client& client) {
  std::unique_lock guard(client.printer->lock);
  JobPtr job = find_job_or_refuse(client, guard);
  if (!job) return;
  int id = job->id;
  const char* finished = nullptr;
  switch (job->state) {
    case IPP_JSTATE_COMPLETED:
      finished = "completed";
      break;
    case IPP_JSTATE_ABORTED:
      finished = "aborted";
      break;
    case IPP_JSTATE_CANCELED:
      finished = "canceled";
      break;
    default:
      if (job->state == IPP_JSTATE_PROCESSING || (job->state == IPP_JSTATE_HELD && job->incoming)) {
        job->cancel_requested = true;
      } else {
        job->state = IPP_JSTATE_CANCELED;
        job->completed_time = current_time();
      }
  }
  guard.unlock();
  if (finished) {
    respond_ipp(client, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kCannotCancel, id, finished);
    return;
  }
  respond_ipp(client, IPP_STATUS_OK, nullptr);
}

void ipp_close_job(Client& client) {
  std::shared_lock guard(client.printer->lock);
  JobPtr job = find_job_or_refuse(client, guard);
  if (!job) return;
  int id = job->id;
  int state = job->state;
  guard.unlock();
  switch (state) {
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:
      respond_ipp(client, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kAlreadyClosed, id);
      break;
    case IPP_JSTATE_CANCELED:
      respond_ipp(client, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kCannotClose, id, "canceled");
      break;
    case IPP_JSTATE_ABORTED:
      respond_ipp(client, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kCannotClose, id, "aborted");
      break;
    case IPP_JSTATE_COMPLETED:
      respond_ipp(client, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kCannotClose, id, "completed");
      break;
    default:
      respond_ipp(client, IPP_STATUS_OK, nullptr);
  }
}

void ipp_identify_printer(Client& client) {
  ipp_t* request = client.request.get();
  ipp_attribute_t* actions = find_attribute(request, "identify-actions", IPP_TAG_KEYWORD);
  ipp_attribute_t* message = find_attribute(request, "message", IPP_TAG_TEXT);

  if (!actions || ippContainsString(actions, "sound")) {
    (void)!write(STDOUT_FILENO, "\a", 1);
  }
  if (actions && ippContainsString(actions, "display")) {
    const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
    std::string line = std::string("IDENTIFY from ") + client.peer_name + ": " +
                       (text ? text : "No message supplied") + "\n";
    (void)!write(STDOUT_FILENO, line.data(), line.size());
  }
  respond_ipp(client, IPP_STATUS_OK, nullptr);
}

}  // namespace quillpost
