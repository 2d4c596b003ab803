/*
 * Builds the HTML of the printer's web pages and sends it over the page's HTTP connection.
 * Formatted output goes through html_vformat, which copies the format's own text as it stands,
 * escapes string and character arguments, and passes numbers to snprintf one conversion at a time.
 * Markup therefore belongs in the format and data in the arguments. html_printf collects the
 * result in a string and sends it in one write, while html_format leaves it with the caller. A
 * page starts with html_header and ends with html_footer, which also ends the response body.
 */
#include "html_output.h"

#include <cups/http.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "format_check.h"
#include "markup_escape.h"

namespace quillpost {
namespace {

// Widths at or above this are refused: the number buffer holds 1024 bytes.
constexpr long long kMaxNumberWidth = 1023;

// Collects one conversion's text; what does not fit is dropped, which the
// format check then refuses.
class ConversionText {
 public:
  // Holds 99 characters and stays terminated after each call, so c_str() can be used at any point.
  void put(char c) {
    if (length_ < sizeof(text_) - 1) text_[length_++] = c;
    text_[length_] = '\0';
  }
  // Writes the value of a "*" in its place, so "%*d" with 8 becomes "%8d". The finished conversion
  // then takes one argument, as the `expected` format it is checked against does. The longest int,
  // "-2147483648", needs 12 of the 16 bytes.
  void put_number(int value) {
    char digits[16];
    snprintf(digits, sizeof(digits), "%d", value);
    for (const char* d = digits; *d; ++d) put(*d);
  }
  const char* c_str() const { return text_; }

 private:
  char text_[100] = "";
  size_t length_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void write_text(PageRequest& page, const std::string& text) {
  // An empty write is left out because, in a chunked response, a write of length zero ends the
  // body.
  if (!text.empty()) httpWrite2(page.http, text.data(), text.size());
}

// The arguments of the format strings below are checked against the
// conversion that html_vformat let through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

template <typename T>
void append_number(std::string& out, const char* conversion, const char* expected, T value) {
  char number[1024];
  // `expected` must match T: when the check refuses the conversion, the value is still printed, in
  // that plain form. snprintf cuts the text at 1023 characters.
  snprintf(number, sizeof(number), format_check(conversion, expected), value);
  out += number;
}

#pragma GCC diagnostic pop

}  // namespace

// A length of 0 means the whole string. Any other length is an upper bound, and a null byte before
// it ends the text sooner. Null text adds nothing.
void html_escape_into(std::string& out, const char* text, size_t length) {
  if (!text) return;
  AppendMarkupEscaped(out, std::string_view(text, length ? strnlen(text, length) : strlen(text)),
                      MarkupEscape::kText);
}

namespace {

// Takes the argument of one conversion (`type`, its size letter, "L" for
// "ll") and appends it; `conversion` is its text to hand to snprintf.
void append_argument(std::string& out, char type, char size, long long width,
                     const char* conversion, va_list* ap) {
  // A number this wide is not printed, but its argument is still taken in each case below, or the
  // conversions after it would read the wrong ones.
  bool too_wide = width >= kMaxNumberWidth;
  switch (type) {
    case 'E':
    case 'G':
    case 'e':
    case 'f':
    case 'g': {
      double value = va_arg(*ap, double);
      if (!too_wide) append_number(out, conversion, "%g", value);
      break;
    }
    case 'B':
    case 'X':
    case 'b':
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
      if (size == 'L') {
        long long value = va_arg(*ap, long long);
        if (!too_wide) append_number(out, conversion, "%lld", value);
      } else if (size == 'l') {
        long value = va_arg(*ap, long);
        if (!too_wide) append_number(out, conversion, "%ld", value);
      } else {
        // Without "l" or "L" an int is read, also for "h", since variadic calls promote shorter
        // integers to int.
        int value = va_arg(*ap, int);
        if (!too_wide) append_number(out, conversion, "%d", value);
      }
      break;
    case 'p': {
      void* value = va_arg(*ap, void*);
      if (!too_wide) append_number(out, conversion, "%p", value);
      break;
    }
    case 'c':
      // With a width above 1 the argument is a pointer to characters, not a single one as in
      // printf: "%5c" given "abcdefg" appends "abcde", escaped.
      if (width <= 1) {
        char value = static_cast<char>(va_arg(*ap, int));
        html_escape_into(out, &value, 1);
      } else {
        const char* value = va_arg(*ap, const char*);
        html_escape_into(out, value ? value : "(null)", static_cast<size_t>(width));
      }
      break;
    // Width and precision have no effect on strings: the length of 0 asks for all the text, so
    // "%10s" appends the same as "%s".
    case 's': {
      const char* value = va_arg(*ap, const char*);
      html_escape_into(out, value ? value : "(null)", 0);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void html_vformat(std::string& out, const char* format, va_list ap) {
  // A copy the helpers take arguments from by address.
  va_list args;
  // Where va_list is an array type, the parameter `ap` is really a pointer and its address has the
  // wrong type for append_argument; the local copy does not have that problem.
  va_copy(args, ap);
  const char* p = format;
  while (*p) {
    const char* text_start = p;
    while (*p && *p != '%') ++p;
    out.append(text_start, static_cast<size_t>(p - text_start));
    if (!*p) break;
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }

    ConversionText conversion;
    conversion.put(*p++);
    if (*p && strchr(" -+#'", *p)) conversion.put(*p++);

    long long width = 0;
    if (*p == '*') {
      // A negative width means left alignment, as in printf: -8 gives "%-8d" and a width of 8.
      // Widening before the negation keeps the smallest int from overflowing.
      int value = va_arg(args, int);
      conversion.put_number(value);
      width = value < 0 ? -static_cast<long long>(value) : value;
      ++p;
    } else {
      // A leading zero is collected here as a digit, not as a flag: "%08d" is copied unchanged and
      // gives a width of 8.
      for (; is_digit(*p); ++p) {
        conversion.put(*p);
        // Stops growing once past INT_MAX, so a long run of digits cannot overflow; the value is
        // by then far above kMaxNumberWidth.
        if (width <= INT_MAX) width = width * 10 + (*p - '0');
      }
    }

    if (*p == '.') {
      conversion.put(*p++);
      if (*p == '*') {
        conversion.put_number(va_arg(args, int));
        ++p;
      } else {
        for (; is_digit(*p); ++p) conversion.put(*p);
      }
    }

    char size = 0;
    if (p[0] == 'l' && p[1] == 'l') {
      size = 'L';
      conversion.put('l');
      conversion.put('l');
      p += 2;
    } else if (*p == 'h' || *p == 'l' || *p == 'L') {
      size = *p;
      conversion.put(*p++);
    }

    if (!*p) break;  // a format cut short ends the output
    char type = *p++;
    conversion.put(type);

    // The list goes by address so that what the helper reads also moves it on here, ready for the
    // next conversion.
    append_argument(out, type, size, width, conversion.c_str(), &args);
  }
  va_end(args);
}

void html_format(std::string& out, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  html_vformat(out, format, ap);
  va_end(ap);
}

void html_printf(PageRequest& page, const char* format, ...) {
  std::string text;
  va_list ap;
  va_start(ap, format);
  html_vformat(text, format, ap);
  va_end(ap);
  write_text(page, text);
}

void html_escape(PageRequest& page, const char* text, size_t length) {
  std::string escaped;
  html_escape_into(escaped, text, length);
  write_text(page, escaped);
}

void html_header(PageRequest& page, const char* title, int refresh) {
  html_printf(page,
              "<!doctype html>\n"
              "<html>\n"
              "<head>\n"
              "<title>%s</title>\n"
              "<link rel=\"shortcut icon\" href=\"/icon.png\" type=\"image/png\">\n"
              "<link rel=\"apple-touch-icon\" href=\"/icon.png\" type=\"image/png\">\n"
              "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=9\">\n",
              title);
  // A refresh of zero or less leaves the tag out, and the page does not reload itself.
  if (refresh > 0) html_printf(page, "<meta http-equiv=\"refresh\" content=\"%d\">\n", refresh);

  const char* path = page.path;
  // This text is a format, so each percent sign of the CSS is doubled: "75%%" is sent as "75%".
  // The three "%s" mark the tab whose address equals the path exactly; any other path marks none.
  html_printf(
      page,
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<style>\n"
      "body { font-family: sans-serif; margin: 0; }\n"
      "div.body { padding: 0px 10px 10px; }\n"
      "span.badge { background: #090; border-radius: 5px; color: #fff; padding: 5px 10px; }\n"
      "span.bar { box-shadow: 0px 1px 5px #333; font-size: 75%%; }\n"
      "table.form { border-collapse: collapse; margin-left: auto; margin-right: auto; "
      "margin-top: 10px; width: auto; }\n"
      "table.form td, table.form th { padding: 5px 2px; }\n"
      "table.form td.meter { border-right: solid 1px #ccc; padding: 0px; width: 400px; }\n"
      "table.form th { text-align: right; }\n"
      "table.striped { border-bottom: solid thin black; border-collapse: collapse; "
      "width: 100%%; }\n"
      "table.striped tr:nth-child(even) { background: #fcfcfc; }\n"
      "table.striped tr:nth-child(odd) { background: #f0f0f0; }\n"
      "table.striped th { background: white; border-bottom: solid thin black; text-align: left; "
      "vertical-align: bottom; }\n"
      "table.striped td { margin: 0px; padding: 5px; vertical-align: top; }\n"
      "table.nav { border-collapse: collapse; width: 100%%; }\n"
      "table.nav td { margin: 0px; text-align: center; }\n"
      "td.nav a, td.nav a:active, td.nav a:hover, td.nav a:hover:link, "
      "td.nav a:hover:link:visited, td.nav a:link, td.nav a:link:visited, td.nav a:visited { "
      "background: inherit; color: inherit; font-size: 80%%; text-decoration: none; }\n"
      "td.nav { background: #333; color: #fff; padding: 4px 8px; width: 33%%; }\n"
      "td.nav.sel { background: #fff; color: #000; font-weight: bold; }\n"
      "td.nav:hover { background: #666; color: #fff; }\n"
      "td.nav:active { background: #000; color: #ff0; }\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<table class=\"nav\"><tr>"
      "<td class=\"nav%s\"><a href=\"/\">Status</a></td>"
      "<td class=\"nav%s\"><a href=\"/supplies\">Supplies</a></td>"
      "<td class=\"nav%s\"><a href=\"/media\">Media</a></td>"
      "</tr></table>\n"
      "<div class=\"body\">\n",
      !strcmp(path, "/") ? " sel" : "", !strcmp(path, "/supplies") ? " sel" : "",
      !strcmp(path, "/media") ? " sel" : "");
}

// Needs an element with the id "status" in the page, which it hides after 3000 milliseconds.
void html_hiding_script(PageRequest& page) {
  html_printf(page,
              "<script>\n"
              "setTimeout(hide_status, 3000);\n"
              "function hide_status() {\n"
              "  var status = document.getElementById('status');\n"
              "  status.style.display = 'none';\n"
              "}\n"
              "</script>\n");
}

// Without forms only the table is closed, and `updated` and `end` are not used. With forms the
// pieces of `end` go out unescaped, in the order row, badge, closing markup, and the hiding script
// follows only when the badge was sent.
void html_table_end(PageRequest& page, bool forms, bool updated, const FormEnd& end) {
  if (!forms) {
    write_text(page, "</table>\n");
    return;
  }
  write_text(page, end.submit_row);
  if (updated) write_text(page, end.updated_badge);
  write_text(page, end.close);
  if (updated) html_hiding_script(page);
}

void html_footer(PageRequest& page) {
  html_printf(page, "</div>\n</body>\n</html>\n");
  // The empty write ends a chunked body, so nothing may be written to the page after it. It calls
  // httpWrite2 directly because write_text skips empty text.
  httpWrite2(page.http, "", 0);
}

}  // namespace quillpost
