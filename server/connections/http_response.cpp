#include "http_response.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client.h"
#include "debug_attributes.h"
#include "ipp_encoding.h"
#include "server_log.h"
#include "server_settings.h"
#include "test_knobs.h"

namespace quillpost {
namespace {

// The client's IPP response as it goes on the wire, with the encoded
// attributes it carries besides its own put at the start of its printer
// group. Encoded in memory, so the message leaves in one write rather than
// one per 2 KiB buffer of libcups.
bool encode_response(Client& client, std::string& wire) {
  ipp_t* response = client.response.get();
  wire.reserve(ippLength(response) +
               (client.printer_group_bytes ? client.printer_group_bytes->size() + 1 : 0));
  if (!encode_ipp(response, wire)) return false;
  if (!client.printer_group_bytes || client.printer_group_bytes->empty()) return true;

  const std::string& bytes = *client.printer_group_bytes;
  size_t at = client.printer_group_at;
  if (at >= wire.size()) return false;
  if (wire[at] == IPP_TAG_PRINTER)
    wire.insert(at + 1, bytes);
  else if (wire[at] == IPP_TAG_END)
    wire.insert(at, static_cast<char>(IPP_TAG_PRINTER) + bytes);
  else
    return false;
  return true;
}

}  // namespace

int respond_http(Client& client, http_status_t code, const char* type, size_t length) {
  http_t* http = client.conn.get();
  log_printf("%s %s\n", client.peer_name, httpStatus(code));

  if (code == HTTP_STATUS_CONTINUE) {
    if (httpWriteResponse(http, HTTP_STATUS_CONTINUE) != 0) return 0;
    // A chunked body may be at a chunk's end with more to come.
    if (httpIsChunked(http) || httpGetRemaining(http) > 0) {
      send_held_output(client);
      hold_response_output(client);
    }
    return 1;
  }

  char message[1024] = "";
  if (code != HTTP_STATUS_SWITCHING_PROTOCOLS && code != HTTP_STATUS_OK && !type && length == 0) {
    snprintf(message, sizeof(message), "%d - %s\n", code, httpStatus(code));
    type = "text/plain";
    length = strlen(message);
  }
  std::string wire;
  if (!message[0] && client.response) {
    debug_attributes("Response", client.response.get(), kDebugResponse);
    if (!encode_response(client, wire)) {
      log_printf("%s Unable to encode the IPP response.\n", client.peer_name);
      return 0;
    }
    length = wire.size();
  }

  httpClearFields(http);
  // The request codings the server takes: none (libcups would name gzip and
  // deflate); a document comes compressed with the "compression" attribute.
  httpSetField(http, HTTP_FIELD_ACCEPT_ENCODING, "identity");
  if (code == HTTP_STATUS_METHOD_NOT_ALLOWED || client.http_state == HTTP_STATE_OPTIONS)
    httpSetField(http, HTTP_FIELD_ALLOW, "GET, HEAD, OPTIONS, POST");
  if (code == HTTP_STATUS_UNAUTHORIZED) {
    char value[256];
    snprintf(value, sizeof(value), "Basic realm=\"%s\"", PAMService ? PAMService : "");
    httpSetField(http, HTTP_FIELD_WWW_AUTHENTICATE, value);
  }
  if (type) {
    if (!strcmp(type, "text/html"))
      httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "text/html; charset=utf-8");
    else
      httpSetField(http, HTTP_FIELD_CONTENT_TYPE, type);
  }
  // An answer without body other than to HEAD says so, rather than starting
  // a chunked body that never ends.
  bool empty_body =
      code == HTTP_STATUS_OK && !type && length == 0 && client.http_state != HTTP_STATE_HEAD;
  // A body of unknown length goes in chunks, except on a connection that
  // closes after the answer: there the close ends it, which HTTP/1.0
  // clients understand and chunks they do not.
  if (empty_body)
    httpSetField(http, HTTP_FIELD_CONTENT_LENGTH, "0");
  else if (length > 0 || !client.close_after_response)
    httpSetLength(http, length);
  if (client.close_after_response) {
    httpSetKeepAlive(http, HTTP_KEEPALIVE_OFF);
    // libcups says so to HTTP/1.1 clients only.
    httpSetField(http, HTTP_FIELD_CONNECTION, "close");
  } else {
    char keep_alive[32];
    snprintf(keep_alive, sizeof(keep_alive), "timeout=%d", ClientIdleTimeoutMs / 1000);
    httpSetField(http, HTTP_FIELD_KEEP_ALIVE, keep_alive);
  }

  if (httpWriteResponse(http, code) < 0) return 0;

  if (message[0]) {
    // httpWrite2 counts the body against its length, so the connection is
    // ready for the next request once the message is out.
    if (httpWrite2(http, message, strlen(message)) < 0) return 0;
    if (httpFlushWrite(http) < 0) return 0;
  } else if (!wire.empty()) {
    if (httpWrite2(http, wire.data(), wire.size()) < 0) return 0;
  }
  return 1;
}

void refuse_content_coding(Client& client) {
  log_printf("%s %s\n", client.peer_name, httpStatus(HTTP_STATUS_UNSUPPORTED_MEDIATYPE));
  char answer[512];
  const char* body = "415 - Unsupported Media Type\n";
  int size = snprintf(answer, sizeof(answer),
                      "HTTP/%d.%d 415 Unsupported Media Type\r\n"
                      "Connection: close\r\n"
                      "Accept-Encoding: identity\r\n"
                      "Content-Type: text/plain\r\n"
                      "Content-Length: %zu\r\n"
                      "\r\n%s",
                      httpGetVersion(client.conn.get()) / 100,
                      httpGetVersion(client.conn.get()) % 100, strlen(body), body);
  // A peer that is gone misses its answer; the connection closes anyway.
  (void)send(httpGetFd(client.conn.get()), answer, static_cast<size_t>(size), MSG_NOSIGNAL);
}

namespace {

void set_cork(Client& client, int on) {
  // A connection that is not TCP (a test's socket pair) just goes unheld.
  setsockopt(httpGetFd(client.conn.get()), IPPROTO_TCP, TCP_CORK, &on, sizeof(on));
}

}  // namespace

void hold_response_output(Client& client) { set_cork(client, 1); }

void send_held_output(Client& client) {
  httpFlushWrite(client.conn.get());
  set_cork(client, 0);
}

}  // namespace quillpost
