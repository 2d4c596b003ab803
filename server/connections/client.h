// One HTTP connection: its current IPP request and response, the request
// path and query, and the peer's name. Only the connection's own thread
// touches a Client.
#pragma once

#include <cups/http.h>
#include <cups/ipp.h>

#include <cstddef>
#include <memory>
#include <string>

#include "cups_ptr.h"
#include "document_body.h"
#include "read_deadline.h"

namespace quillpost {

struct Printer;

struct Client {
  HttpPtr conn;
  IppPtr request;   // IPP request of the current HTTP request
  IppPtr response;  // IPP response being built for it
  // Encoded attributes the answer carries at the start of its printer group,
  // ahead of those in `response`, and the offset in the encoding of
  // `response` where that group's tag stands (encoded_attributes.h).
  std::shared_ptr<const std::string> printer_group_bytes;
  size_t printer_group_at = 0;
  http_state_t http_state = HTTP_STATE_WAITING;
  int operation_id = 0;
  char path[1024] = "";      // request target's resource, without the query
  char* query = nullptr;     // into `path`, after the first "?", or null
  char peer_name[256] = "";  // starts every log line of the connection
  Printer* printer = nullptr;
  DocumentBody document;              // the document after the IPP message
  ReadDeadline request_deadline;      // armed while the request head and message arrive
  bool read_timed_out = false;        // a read or write of `conn` ran out of time
  bool close_after_response = false;  // the rest of the body was not read
};

using ClientPtr = std::unique_ptr<Client>;

// Accepts one connection on `listener` (blocking). Returns null after
// printing the reason when accept fails.
ClientPtr create_client(Printer& printer, int listener);

// Thread body: serves requests until the connection ends, then releases the
// client. Returns 0.
int process_client(ClientPtr client);

// Flushes and closes the connection and frees the client.
void delete_client(ClientPtr client);

// Handles one request whose line and header have been read, by method and
// path. Returns 1 to keep the connection, 0 to close it.
int process_http(Client& client);

// Number of clients not yet released, so tests can wait for threads to end.
int active_client_count();

}  // namespace quillpost
