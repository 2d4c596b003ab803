// HTML output of the web pages: formatted text whose text arguments are
// escaped, the common page head with its style sheet and navigation bar, and
// the page end. Pages go out in chunks on the client's connection; write
// failures after the response head are ignored.
#pragma once

#include <cups/http.h>

#include <cstdarg>
#include <cstddef>
#include <string>

namespace quillpost {

struct Printer;

// What a page is made from: the connection it is written to, the printer it
// shows, and the request's path and query (null without one).
struct PageRequest {
  http_t* http;
  Printer* printer;
  const char* path;
  const char* query;
};

// printf-like formatting for pages, appended to `out`. Numbers and pointers
// are formatted as printf would (each conversion is checked against the
// argument it reads first); "%s" and "%c" go through html_escape. "%c" with
// a width above 1 writes that many bytes of a text argument. A number or
// pointer conversion 1023 or more wide writes nothing but still takes its
// argument. Unknown conversions write nothing and take no argument.
void html_vformat(std::string& out, const char* format, va_list ap);
void html_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends up to `length` bytes of `text` (all of it when `length` is 0),
// stopping at its end, with "&" as "&amp;" and "<" as "&lt;".
void html_escape_into(std::string& out, const char* text, size_t length);

// The same, written to the page's connection.
void html_printf(PageRequest& page, const char* format, ...) __attribute__((format(printf, 2, 3)));
void html_escape(PageRequest& page, const char* text, size_t length);

// The page head: title, icon links, a refresh line when `refresh` is above
// 0, the style sheet and the navigation bar with the tab of the page's
// path selected.
void html_header(PageRequest& page, const char* title, int refresh);

// The script that hides the "status" badge 3 seconds after a form update.
void html_hiding_script(PageRequest& page);

// The end of a page's form: its submit row, the badge an update shows and
// the markup that closes the row, table and form. None contains '%'.
struct FormEnd {
  const char* submit_row;
  const char* updated_badge;
  const char* close;
};

// Ends the page's table: with forms, the submit row, after an update its
// badge (hidden by a script 3 seconds later), and the form's end.
void html_table_end(PageRequest& page, bool forms, bool updated, const FormEnd& end);

// Closes the page and ends the chunked body.
void html_footer(PageRequest& page);

}  // namespace quillpost
