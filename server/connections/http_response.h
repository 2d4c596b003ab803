// The one writer of HTTP responses.
#pragma once

#include <cups/http.h>

#include <cstddef>

namespace quillpost {

struct Client;

// Writes the status line and header, and then either a short "NNN - Text"
// body (errors without a type and length) or the client's IPP response.
// Returns 1 on success, 0 when writing failed.
int respond_http(Client& client, http_status_t code, const char* type, size_t length);

// Refuses a request that names an HTTP content coding: 415 with
// "Connection: close", written past libcups, which once a request names a
// coding codes the answer of a GET as well.
void refuse_content_coding(Client& client);

// While a request is served its answer is held in the kernel and leaves in
// as few segments as it fits (TCP_CORK); send_held_output flushes libcups'
// buffer and lets everything go. An interim 100 Continue leaves at once
// unless the whole body has been read, because the peer may wait for it
// before it sends the rest.
void hold_response_output(Client& client);
void send_held_output(Client& client);

}  // namespace quillpost
