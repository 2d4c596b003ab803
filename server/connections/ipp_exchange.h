// An IPP request over HTTP: the envelope checked by the IPP layer, then what
// HTTP adds before the operation runs (authentication, Expect).
#pragma once

namespace quillpost {

struct Client;

// What the HTTP layer does after handle_ipp_request.
enum class IppOutcome {
  kSendResponse,  // answer 200 with the client's IPP response
  kKeepOpen,      // an HTTP answer was written; wait for the next request
  kClose,         // an HTTP answer was written, or writing failed
};

// Checks the envelope (ipp_request.h), authenticates an operation that needs
// it, answers Expect, and runs the operation.
IppOutcome handle_ipp_request(Client& client);

}  // namespace quillpost
