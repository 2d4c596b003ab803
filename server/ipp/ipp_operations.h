// The table of IPP operations this server answers: each one's handler and
// whether it needs an authenticated request.
#pragma once

#include <cups/ipp.h>

#include "request_context.h"

namespace quillpost {

using IppHandler = void (*)(RequestContext& context);

struct IppOperation {
  ipp_op_t id;
  IppHandler handler;
  // Get-Printer-Attributes is answered to anyone, so a client can learn that
  // the printer asks for a login before it sends one.
  bool needs_authentication;
};

// The row of `operation`, or null when the server does not support it.
const IppOperation* find_ipp_operation(int operation);

// Whether the request must be authenticated before it runs: an operation
// the server does not support needs it too, so its refusal tells a stranger
// nothing.
bool operation_needs_authentication(int operation);

// Runs the request's operation, or answers
// server-error-operation-not-supported.
void run_ipp_operation(RequestContext& context);

}  // namespace quillpost
