/*
 * Takes a request through the steps that can stop it, and runs the operation only after all have
 * passed. A step that stops it leaves an IPP response for the caller to send or writes an HTTP
 * answer itself, and the outcome tells which. The 100 Continue comes last, so a client waiting for
 * it does not send its document for a refused request.
 */
#include "ipp_exchange.h"

#include <cups/http.h>

#include "client.h"
#include "http_response.h"
#include "ipp_operations.h"
#include "ipp_request.h"
#include "request_authentication.h"
#include "request_body.h"

namespace quillpost {

IppOutcome handle_ipp_request(Client& client) {
  switch (check_envelope(client)) {
    case EnvelopeCheck::kPassed:
      break;
    case EnvelopeCheck::kAnswered:
      return IppOutcome::kSendResponse;
    case EnvelopeCheck::kRefusedVersion:
      discard_request_body(client);
      respond_http(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
      return IppOutcome::kClose;
  }

  if (operation_needs_authentication(client.operation_id)) {
    http_status_t status = authenticate_request(client);
    if (status != HTTP_STATUS_CONTINUE) {
      respond_http(client, status, nullptr, 0);
      return IppOutcome::kClose;
    }
  }

  http_status_t expect = httpGetExpect(client.conn.get());
  // Zero means no expectation was named. Any value but 100 gets 417, and the connection stays open
  // only if the body could be discarded.
  if (expect && expect != HTTP_STATUS_CONTINUE) {
    if (!respond_http(client, HTTP_STATUS_EXPECTATION_FAILED, nullptr, 0) ||
        !discard_request_body(client))
      return IppOutcome::kClose;
    return IppOutcome::kKeepOpen;
  }
  if (expect == HTTP_STATUS_CONTINUE && !respond_http(client, HTTP_STATUS_CONTINUE, nullptr, 0))
    return IppOutcome::kClose;

  run_ipp_operation(client);
  return IppOutcome::kSendResponse;
}

}  // namespace quillpost
