// What each HTTP method and path gets: pages, the icon, and IPP over POST.
#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "client.h"
#include "debug_attributes.h"
#include "http_response.h"
#include "ipp_exchange.h"
#include "ipp_message_reader.h"
#include "printer.h"
#include "printer_icon.h"
#include "request_authentication.h"
#include "request_body.h"
#include "server_log.h"
#include "unique_fd.h"
#include "web_pages.h"

namespace quillpost {
namespace {

int serve_icon_file(Client& client, const char* icon_path) {
  log_printf("Icon file is \"%s\".\n", icon_path);
  platform::UniqueFd fd(open(icon_path, O_RDONLY | O_CLOEXEC));
  struct stat info;
  // open also succeeds on a directory or a device, so the type is checked too; those get the same
  // 404 as a missing file.
  if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return respond_http(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);
  // The length comes from the open descriptor rather than the path, so a file replaced meanwhile
  // cannot pair one file's size with another's bytes.
  if (!respond_http(client, HTTP_STATUS_OK, "image/png", static_cast<size_t>(info.st_size)))
    return 0;
  char buffer[4096];
  ssize_t bytes;
  while ((bytes = read(fd.get(), buffer, sizeof(buffer))) > 0)
    httpWrite2(client.conn.get(), buffer, static_cast<size_t>(bytes));
  httpFlushWrite(client.conn.get());
  return 1;
}

// An icon file given on the command line stands for every size.
int serve_icon(Client& client, const PrinterIcon& icon) {
  if (!client.printer->icon_path.empty())
    return serve_icon_file(client, client.printer->icon_path.c_str());
  log_printf("Icon file is internal printer.png.\n");
  if (!respond_http(client, HTTP_STATUS_OK, "image/png", icon.png_size)) return 0;
  httpWrite2(client.conn.get(), reinterpret_cast<const char*>(icon.png), icon.png_size);
  httpFlushWrite(client.conn.get());
  return 1;
}

// The pages, answered 200 before they are written.
int serve_page(Client& client) {
  void (*write_page)(PageRequest&) = nullptr;
  if (!strcmp(client.path, "/"))
    write_page = status_page;
  else if (!strcmp(client.path, "/media"))
    write_page = media_page;
  else if (!strcmp(client.path, "/supplies"))
    write_page = supplies_page;
  else
    return respond_http(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);
  // A type with length 0 stands for a length not known yet: respond_http then chunks the body or
  // lets the close end it. The page is chosen first because no 404 can follow the 200.
  if (!respond_http(client, HTTP_STATUS_OK, "text/html", 0)) return 0;
  PageRequest page{client.conn.get(), client.printer, client.path, client.query};
  write_page(page);
  return 1;
}

// Returns 1 when the connection may wait for another request, 0 when it is to end.
int process_ipp(Client& client) {
  http_t* http = client.conn.get();
  if (strcmp(httpGetField(http, HTTP_FIELD_CONTENT_TYPE), "application/ipp"))
    return respond_http(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);

  IppReadResult read = read_ipp_message(client);
  request_head_read(client);
  if (read != IppReadResult::kOk) {
    log_printf("%s IPP read error (%s).\n", client.peer_name, ipp_read_error_text(read));
    // Nothing more of this body is read.
    client.close_after_response = true;
    // The flag set above makes this answer carry "Connection: close". The result is 0 even when
    // the answer goes out, since unread body bytes would be taken for the next request.
    respond_http(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return 0;
  }
  debug_attributes("Request", client.request.get(), kDebugRequest);

  switch (handle_ipp_request(client)) {
    case IppOutcome::kClose:
      // An answer such as 401 goes out before the body was read; the close
      // must not destroy it.
      if (httpGetState(http) == HTTP_STATE_POST_RECV) client.close_after_response = true;
      return 0;
    case IppOutcome::kKeepOpen:
      return 1;
    case IppOutcome::kSendResponse:
      break;
  }
  // The rest of the body must be off the connection before another request can be read from it.
  discard_request_body(client);
  // respond_http replaces this length with that of the encoded message: 200 bytes plus 50 in
  // printer_group_bytes, added to an existing printer group, give 250.
  return respond_http(client, HTTP_STATUS_OK, "application/ipp",
                      ippLength(client.response.get())) &&
         !client.close_after_response;
}

}  // namespace

int process_http(Client& client) {
  const char* path = client.path;
  switch (client.http_state) {
    case HTTP_STATE_OPTIONS:
      // The path does not matter here; without type and length, respond_http sends Content-Length
      // 0 along with the Allow field.
      return respond_http(client, HTTP_STATUS_OK, nullptr, 0);

    case HTTP_STATE_HEAD:
      if (printer_icon_for_path(path)) return respond_http(client, HTTP_STATUS_OK, "image/png", 0);
      // The same paths as in serve_page: a page added only there would get 404 for HEAD.
      if (!strcmp(path, "/") || !strcmp(path, "/media") || !strcmp(path, "/supplies"))
        return respond_http(client, HTTP_STATUS_OK, "text/html", 0);
      return respond_http(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);

    case HTTP_STATE_GET: {
      // Icons are matched before authentication and need no credentials. For other paths only
      // HTTP_STATUS_CONTINUE goes on, so a failed authentication hides whether the path exists.
      if (const PrinterIcon* icon = printer_icon_for_path(path)) return serve_icon(client, *icon);
      http_status_t status = authenticate_request(client);
      if (status != HTTP_STATUS_CONTINUE) return respond_http(client, status, nullptr, 0);
      return serve_page(client);
    }

    case HTTP_STATE_POST:
      return process_ipp(client);

    default:
      // Other methods get no answer; the connection waits for the next
      // request.
      return 1;
  }
}

}  // namespace quillpost
