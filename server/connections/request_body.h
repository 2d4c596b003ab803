// What remains of a request's HTTP body once its answer is known.
#pragma once

namespace quillpost {

struct Client;

// Drops what remains of the HTTP request body so the connection can carry
// the next request. A body announced larger than 64 MiB, one that does not
// end within 64 MiB or RequestHeadTimeoutMs, or one whose client stopped
// sending, is left unread: returns false and marks the connection to close
// after the answer.
bool discard_request_body(Client& client);

}  // namespace quillpost
