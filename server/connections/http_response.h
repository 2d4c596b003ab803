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

}  // namespace quillpost
