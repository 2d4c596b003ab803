// Accepting, serving and releasing one connection.
#include <cups/cups.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "client.h"
#include "client_registry.h"
#include "http_response.h"
#include "printer.h"
#include "server_log.h"
#include "server_settings.h"
#include "test_knobs.h"

namespace quillpost {

namespace {

std::atomic<int> g_active_clients{0};

// Names of libcups' HTTP states for the request log line, indexed by state.
constexpr const char* http_states[] = {
    "WAITING",        "OPTIONS",   "GET",       "GET_SEND", "HEAD",
    "POST",           "POST_RECV", "POST_SEND", "PUT",      "PUT_RECV",
    "DELETE",         "TRACE",     "CONNECT",   "STATUS",   "UNKNOWN_METHOD",
    "UNKNOWN_VERSION"};

const char* state_name(http_state_t state) {
  int index = static_cast<int>(state);
  if (index < 0 || index >= static_cast<int>(sizeof(http_states) / sizeof(http_states[0])))
    return "UNKNOWN";
  return http_states[index];
}

// libcups calls this when a read or write of the connection waited
// ReadTimeoutMs in vain; 0 makes that read or write fail.
int on_read_timeout(http_t*, void* context) {
  static_cast<Client*>(context)->read_timed_out = true;
  return 0;
}

bool timed_out(const Client& client) {
  return client.read_timed_out || client.request_deadline.expired();
}

// Disarms the request's time limit however serving it ends.
struct DeadlineScope {
  ReadDeadline& deadline;
  ~DeadlineScope() { deadline.disarm(); }
};

// After an answer that ends the connection: ends the answer with a FIN and
// drops what the client still sends for a moment, so that closing with
// unread data (which resets the connection) does not destroy the answer
// before the client has read it.
void linger_close(int fd) {
  shutdown(fd, SHUT_WR);
  char buffer[4096];
  size_t dropped = 0;
  constexpr size_t kMaxDropped = 1024 * 1024;
  for (int waits = 0; waits < 10 && dropped < kMaxDropped; ++waits) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
}

// libcups frees the buffers of a content coding only when the coded body
// ends, or when httpFlush cannot read it to its end and closes the socket.
// The socket is shut down for reading first and what it still holds is
// dropped, so that flush decodes at most what libcups has buffered.
void end_content_coding(http_t* http) {
  int fd = httpGetFd(http);
  if (fd < 0) return;
  shutdown(fd, SHUT_RD);
  char buffer[4096];
  while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
  }
  httpFlush(http);
}

// True when the comma-separated list `value` holds `token` (case aside).
bool has_token(const char* value, const char* token) {
  size_t length = strlen(token);
  for (const char* p = value; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* end = p;
    while (*end && *end != ',') ++end;
    const char* last = end;
    while (last > p && (last[-1] == ' ' || last[-1] == '\t')) --last;
    if (static_cast<size_t>(last - p) == length && !strncasecmp(p, token, length)) return true;
    p = end;
  }
  return false;
}

// A new request on the connection: nothing of the last one is left.
void reset_request(Client& client) {
  http_t* http = client.conn.get();
  client.request.reset();
  client.response.reset();
  client.printer_group_bytes.reset();
  client.http_state = HTTP_STATE_WAITING;
  client.operation_id = 0;
  client.path[0] = '\0';
  client.query = nullptr;
  client.read_timed_out = false;
  client.close_after_response = false;
  client.document.start(http);
}

// Reads the request line into `target` and `state`. Returns false, after
// logging and answering what needs it, when the connection is to be closed.
bool read_request_line(Client& client, char (&target)[1024], http_state_t& state) {
  http_t* http = client.conn.get();
  while ((state = httpReadRequest(http, target, sizeof(target))) == HTTP_STATE_WAITING) usleep(1);

  if (state == HTTP_STATE_ERROR) {
    // Connections closed to make room are logged once for a run of them.
    if (client_connection_evicted(httpGetFd(http))) return false;
    if (timed_out(client))
      log_printf("%s Request timed out.\n", client.peer_name);
    else if (httpError(http) == EPIPE)
      log_printf("%s Client closed connection.\n", client.peer_name);
    else
      log_printf("%s Bad request line (%s).\n", client.peer_name, strerror(httpError(http)));
    return false;
  }
  if (state == HTTP_STATE_UNKNOWN_METHOD) {
    log_printf("%s Bad/unknown operation.\n", client.peer_name);
    respond_http(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return false;
  }
  if (state == HTTP_STATE_UNKNOWN_VERSION) {
    log_printf("%s Bad HTTP version.\n", client.peer_name);
    respond_http(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return false;
  }
  return true;
}

// Splits the request target into the client's path and query. Returns
// false, answered 400, when it is no URI (OPTIONS may ask for "*").
bool split_target(Client& client, http_state_t state, const char* target) {
  char scheme[32], user[128], host[256];
  int port;
  if (httpSeparateURI(HTTP_URI_CODING_MOST, target, scheme, sizeof(scheme), user, sizeof(user),
                      host, sizeof(host), &port, client.path,
                      sizeof(client.path)) < HTTP_URI_STATUS_OK &&
      (state != HTTP_STATE_OPTIONS || strcmp(target, "*"))) {
    log_printf("%s Bad URI \"%s\".\n", client.peer_name, target);
    respond_http(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return false;
  }
  if (char* question = strchr(client.path, '?')) {
    *question = '\0';
    client.query = question + 1;
  }
  return true;
}

// Reads the header fields. Returns false when the connection is to be
// closed: a bad header is answered 400, a timed-out one not at all.
bool read_header(Client& client) {
  http_t* http = client.conn.get();
  http_status_t status;
  while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
  }
  // libcups takes the end of input that the time limit causes for the end
  // of the header, so a request whose head ran out of time is not served.
  if (status != HTTP_STATUS_OK || timed_out(client)) {
    if (client_connection_evicted(httpGetFd(http))) return false;
    if (timed_out(client)) {
      log_printf("%s Request timed out.\n", client.peer_name);
      return false;
    }
    respond_http(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return false;
  }
  return true;
}

// Reads one request line and header block and handles it. Returns false
// when the connection is to be closed.
bool serve_request(Client& client) {
  http_t* http = client.conn.get();
  reset_request(client);
  if (!client.request_deadline.arm(httpGetFd(http), RequestHeadTimeoutMs)) {
    log_error_text("Unable to time the request", errno);
    return false;
  }
  DeadlineScope deadline{client.request_deadline};

  char target[1024];
  http_state_t state;
  if (!read_request_line(client, target, state)) return false;

  log_printf("%s %s %s\n", client.peer_name, state_name(state), target);

  if (!split_target(client, state, target)) return false;

  client.http_state = httpGetState(http);

  if (!read_header(client)) return false;
  // Coded bodies are refused before anything else answers: libcups now
  // codes the connection in the request's direction, and for a GET in the
  // answer's too.
  const char* coding = httpGetField(http, HTTP_FIELD_CONTENT_ENCODING);
  if (*coding && strcasecmp(coding, "identity")) {
    client.coded_request = true;
    client.close_after_response = true;
    refuse_content_coding(client);
    return false;
  }
  // Only a POST goes on reading under the limit: its IPP message.
  if (client.http_state != HTTP_STATE_POST) request_head_read(client);

  if (httpGetVersion(http) < HTTP_VERSION_1_1 ||
      has_token(httpGetField(http, HTTP_FIELD_CONNECTION), "close"))
    client.close_after_response = true;

  if (!httpGetField(http, HTTP_FIELD_HOST)[0] && httpGetVersion(http) > HTTP_VERSION_1_0) {
    respond_http(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return false;
  }

  // Everything this request answers leaves as one piece at the end, so the
  // peer wakes once per answer rather than once per buffer.
  hold_response_output(client);
  if (!strcasecmp(httpGetField(http, HTTP_FIELD_CONNECTION), "Upgrade")) {
    if (!respond_http(client, HTTP_STATUS_NOT_IMPLEMENTED, nullptr, 0)) return false;
  }

  bool keep = process_http(client) != 0;
  send_held_output(client);
  return keep && !client.close_after_response;
}

}  // namespace

int active_client_count() { return g_active_clients.load(); }

void request_head_read(Client& client) {
  client.request_deadline.disarm();
  set_client_connection_busy(httpGetFd(client.conn.get()), true);
}

ClientPtr create_client(Printer& printer, int listener, std::string* accept_error) {
  ClientPtr client = std::make_unique<Client>();
  client->printer = &printer;
  client->conn.reset(httpAcceptConnection(listener, 1));
  if (!client->conn) {
    // libcups closes what it made on the way out, which replaces errno;
    // its own error text keeps accept's cause.
    if (accept_error) *accept_error = cupsLastErrorString();
    return nullptr;
  }
  if (accept_error) accept_error->clear();
  char peer[256];
  httpAddrString(httpGetAddress(client->conn.get()), peer, sizeof(peer));
  if (!admit_client_connection(httpGetFd(client->conn.get()), peer)) {
    // Closed at once: the peer sees its connection end unserved.
    client->conn.reset();
    return nullptr;
  }
  ++g_active_clients;
  httpSetTimeout(client->conn.get(), ReadTimeoutMs / 1000.0, on_read_timeout, client.get());
  httpGetHostname(client->conn.get(), client->peer_name, sizeof(client->peer_name));
  if (Verbosity) log_printf("Accepted connection from %s\n", client->peer_name);
  return client;
}

int process_client(ClientPtr client) {
  while (httpWait(client->conn.get(), ClientIdleTimeoutMs)) {
    if (!serve_request(*client)) break;
    set_client_connection_busy(httpGetFd(client->conn.get()), false);
  }
  delete_client(std::move(client));
  return 0;
}

void delete_client(ClientPtr client) {
  if (!client) return;
  if (Verbosity) log_printf("Closing connection from %s\n", client->peer_name);
  client->request_deadline.disarm();
  if (client->conn) {
    httpFlushWrite(client->conn.get());
    unregister_client_connection(httpGetFd(client->conn.get()));
    if (client->close_after_response) linger_close(httpGetFd(client->conn.get()));
    if (client->coded_request) end_content_coding(client->conn.get());
    client->conn.reset();
    --g_active_clients;
  }
  client->request.reset();
  client->response.reset();
}

}  // namespace quillpost
