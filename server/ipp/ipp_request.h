// The IPP layer: the envelope of one decoded request is checked before its
// operation runs (ipp_operations.h).
#pragma once

#include "request_context.h"

namespace quillpost {

enum class EnvelopeCheck {
  kPassed,          // the operation may run
  kAnswered,        // the response carries the IPP error
  kRefusedVersion,  // a version above MaxVersion: the connection answers HTTP 400
};

// Takes the request's operation, starts its response, and checks version,
// request id, group order, charset, language and target.
EnvelopeCheck check_envelope(RequestContext& context);

}  // namespace quillpost
