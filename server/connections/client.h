// One HTTP connection: its current request (what the IPP handlers see of it
// is a RequestContext), the request path and query. Only the connection's
// own thread touches a Client.
#pragma once

#include <cups/http.h>
#include <cups/ipp.h>

#include <memory>
#include <string>

#include "cups_ptr.h"
#include "read_deadline.h"
#include "request_context.h"

namespace quillpost {

struct Printer;

// The connection's own state beside what its IPP handlers see.
struct Client : RequestContext {
  HttpPtr conn;
  http_state_t http_state = HTTP_STATE_WAITING;
  char path[1024] = "";           // request target's resource, without the query
  char* query = nullptr;          // into `path`, after the first "?", or null
  ReadDeadline request_deadline;  // armed while the request head and message arrive
  bool read_timed_out = false;    // a read or write of `conn` ran out of time
  // The request named an HTTP content coding: libcups codes the connection
  // until its body ends, which a refused request's body never does.
  bool coded_request = false;
};

using ClientPtr = std::unique_ptr<Client>;

// Accepts one connection on `listener` (blocking) and admits it within the
// connection limits (client_registry.h). Null when accept failed, with
// libcups' text for the cause in `*accept_error`, or when the connection was
// refused for the limits and closed (`*accept_error` empty).
ClientPtr create_client(Printer& printer, int listener, std::string* accept_error = nullptr);

// Thread body: serves requests until the connection ends, then releases the
// client. Returns 0.
int process_client(ClientPtr client);

// Flushes and closes the connection and frees the client.
void delete_client(ClientPtr client);

// The head of the request has been read (for a POST, its IPP message too):
// ends its time limit, and the connection becomes one that is not closed to
// make room for another.
void request_head_read(Client& client);

// Handles one request whose line and header have been read, by method and
// path. Returns 1 to keep the connection, 0 to close it.
int process_http(Client& client);

// Number of clients not yet released, so tests can wait for threads to end.
int active_client_count();

}  // namespace quillpost
