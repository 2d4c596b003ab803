// Plain stand-ins for the status, media and supplies pages: the printer's
// name and state, without forms.
#include <cups/http.h>

#include <string>

#include "client.h"
#include "http_response.h"
#include "printer.h"
#include "web_pages.h"

namespace quillpost {
namespace {

// One pass over the input, so the ampersands it adds are not escaped again. Single quotes stay as
// they are, so the result suits element text and double-quoted attributes.
std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The printer name is escaped but title goes in as given, so callers must pass plain literals.
int basic_page(Client& client, const char* title) {
  static const char* const states[] = {"Idle", "Printing", "Stopped"};
  // IPP numbers the printer states 3 to 5, so 4 gives index 1, "Printing"; a value outside that
  // range shows as "Stopped".
  int state = client.printer->state.load();
  std::string page = "<!DOCTYPE html>\n<html><head><title>" + escape_html(client.printer->name) +
                     " - " + title + "</title></head><body><h1>" +
                     escape_html(client.printer->name) + "</h1><p>" +
                     states[(state >= 3 && state <= 5) ? state - 3 : 2] + "</p></body></html>\n";
  if (!respond_http(client, HTTP_STATUS_OK, "text/html", 0)) return 0;
  httpWrite2(client.conn.get(), page.data(), page.size());
  // In libcups a zero-length write ends a chunked body; without it the client would wait for more.
  httpWrite2(client.conn.get(), "", 0);
  return 1;
}

}  // namespace

int show_status(Client& client) { return basic_page(client, "Status"); }
int show_supplies(Client& client) { return basic_page(client, "Supplies"); }
int media_page(Client& client) { return basic_page(client, "Media"); }

}  // namespace quillpost
