// HTTP requests to the running binary: methods, paths, malformed requests
// and connection handling.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "client.h"
#include "job_fixture.h"
#include "printer_icon.h"
#include "server_client.h"
#include "test_knobs.h"

namespace quillpost {
namespace {

using test::RawConnection;

// What must hold for the connection once the answer has been read. The Answers test proves kKept
// by sending a second request; the other two values both require a "Connection: close" header, and
// only kClosed also waits for the server to end the stream.
enum class Connection {
  kKept,       // serves a following GET
  kToldClose,  // answered with "Connection: close" (libcups does so for errors)
  kClosed,     // the server closes it
};

struct HttpCase {
  const char* title;
  // Raw bytes as sent on the socket, so a case can hold malformed lines that an HTTP library would
  // not produce.
  std::string request;
  // Handed to Read as its first argument. It is set for the HEAD cases, whose answers have no body
  // even when their headers describe one, and for OptionsStar.
  bool head;
  int status;
  std::string type;  // expected Content-Type, or "" to skip
  std::string body;  // expected body, or "" to skip
  Connection after;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the title for a failing
// case. Without it the struct would be shown as a dump of its bytes.
void PrintTo(const HttpCase& c, std::ostream* os) { *os << c.title; }

// Ends its own line, so a request built with it adds one more "\r\n" for the blank line that
// closes the header block. HTTP/1.1 requires the header: the Http11WithoutHost case expects a 400
// when it is left out.
const std::string kHost = "Host: localhost\r\n";

// Serves both the TEST_P table and the TEST_F cases further down. Those run without a parameter,
// so they must not call GetParam.
class HttpTable : public test::SharedServerTable<HttpCase> {};

TEST_P(HttpTable, Answers) {
  const HttpCase& c = GetParam();
  RawConnection conn(server_->port());
  ASSERT_TRUE(conn.connected());
  conn.Send(c.request);
  auto response = conn.Read(c.head);
  // The assertion ends the test here, because the checks below dereference the response.
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(response->status, c.status);
  // An expectation left empty is skipped, so a case such as PathsAreCaseSensitive checks only the
  // status and the connection.
  if (!c.type.empty()) {
    EXPECT_EQ(response->Header("content-type"), c.type);
  }
  if (!c.body.empty()) {
    EXPECT_EQ(response->body, c.body);
  }
  if (c.after == Connection::kKept) {
    // A kept connection is proved by use: the icon comes back with 200 only if the server still
    // reads requests from this same socket after the first answer.
    conn.Send("GET /icon.png HTTP/1.1\r\n" + kHost + "\r\n");
    auto next = conn.Read();
    ASSERT_TRUE(next) << "connection not kept";
    EXPECT_EQ(next->status, 200);
  } else {
    EXPECT_EQ(response->Header("connection"), "close");
    // For kToldClose the header is the whole check, and the test does not say who ends the
    // connection. Only kClosed requires the server to do it, within a bounded wait.
    if (c.after == Connection::kClosed) {
      EXPECT_TRUE(conn.WaitClosed(3000)) << "connection not closed";
    }
  }
}

// The last argument turns each title into the test's name suffix, as in
// Requests/HttpTable.Answers/StatusPage, so titles must be unique and made of letters, digits and
// underscores. In the last case Content-Length is 3 for the three bytes "abc": the body arrives
// whole, and the 400 is about its content rather than its length.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpTable,
    ::testing::Values(
        HttpCase{"StatusPage", "GET / HTTP/1.1\r\n" + kHost + "\r\n", false, 200,
                 "text/html; charset=utf-8", "", Connection::kKept},
        HttpCase{"MediaPageWithQuery", "GET /media?size=a4 HTTP/1.1\r\n" + kHost + "\r\n", false,
                 200, "text/html; charset=utf-8", "", Connection::kKept},
        HttpCase{"SuppliesPage", "GET /supplies HTTP/1.1\r\n" + kHost + "\r\n", false, 200,
                 "text/html; charset=utf-8", "", Connection::kKept},
        HttpCase{"UnknownPath", "GET /nothing HTTP/1.1\r\n" + kHost + "\r\n", false, 404,
                 "text/plain", "404 - Not Found\n", Connection::kToldClose},
        HttpCase{"PathsAreCaseSensitive", "GET /Media HTTP/1.1\r\n" + kHost + "\r\n", false, 404,
                 "", "", Connection::kToldClose},
        HttpCase{"HeadStatus", "HEAD / HTTP/1.1\r\n" + kHost + "\r\n", true, 200,
                 "text/html; charset=utf-8", "", Connection::kKept},
        HttpCase{"HeadIcon", "HEAD /icon.png HTTP/1.1\r\n" + kHost + "\r\n", true, 200, "image/png",
                 "", Connection::kKept},
        HttpCase{"HeadUnknown", "HEAD /x HTTP/1.1\r\n" + kHost + "\r\n", true, 404, "", "",
                 Connection::kToldClose},
        HttpCase{"OptionsStar", "OPTIONS * HTTP/1.1\r\n" + kHost + "\r\n", true, 200, "", "",
                 Connection::kKept},
        HttpCase{"PostNotIpp",
                 "POST /ipp/print HTTP/1.1\r\n" + kHost +
                     "Content-Type: application/ipp; charset=utf-8\r\nContent-Length: 0\r\n\r\n",
                 false, 400, "text/plain", "400 - Bad Request\n", Connection::kToldClose},
        HttpCase{"Http10WithoutHost", "GET / HTTP/1.0\r\n\r\n", false, 200, "", "",
                 Connection::kClosed},
        HttpCase{"Http11WithoutHost", "GET / HTTP/1.1\r\n\r\n", false, 400, "", "",
                 Connection::kClosed},
        HttpCase{"UnknownMethod", "FOO / HTTP/1.1\r\n" + kHost + "\r\n", false, 400, "", "",
                 Connection::kClosed},
        HttpCase{"UnknownVersion", "GET / HTTP/9.9\r\n" + kHost + "\r\n", false, 400, "", "",
                 Connection::kClosed},
        HttpCase{"StarForGet", "GET * HTTP/1.1\r\n" + kHost + "\r\n", false, 400, "", "",
                 Connection::kClosed},
        HttpCase{"BadEscape", "GET /%zz HTTP/1.1\r\n" + kHost + "\r\n", false, 400, "", "",
                 Connection::kClosed},
        HttpCase{"BadHeaderLine", "GET / HTTP/1.1\r\n" + kHost + "NoColonHere\r\n\r\n", false, 400,
                 "", "", Connection::kClosed},
        HttpCase{"IppNotParsable",
                 "POST /ipp/print HTTP/1.1\r\n" + kHost +
                     "Content-Type: application/ipp\r\nContent-Length: 3\r\n\r\nabc",
                 false, 400, "", "", Connection::kClosed}),
    [](const auto& info) { return std::string(info.param.title); });

// How an answer ends: to an HTTP/1.0 client, or one that sent "Connection:
// close", with the close of the connection (and the length where it is
// known, never chunks); otherwise the connection stays for the idle limit
// that "Keep-Alive" names.
struct EndCase {
  const char* title;
  // A function rather than a string, because the port is known only once the server runs, while
  // the table is built before that. The lambdas capture nothing, so they convert to this plain
  // pointer; those that return a bare literal name std::string as their result, since a const
  // char* result would not convert.
  std::string (*request)(int port);
  // Chooses between the two sets of header checks: "close" with no "Keep-Alive" header, or a
  // stated timeout on a connection that stays open.
  bool closes;
  bool has_length;        // a Content-Length rather than a body ended by the close
  std::string ends_with;  // the end of the body
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.title; }

class AnswerEnds : public test::SharedServerTable<EndCase> {};

TEST_P(AnswerEnds, ByCloseOrLength) {
  const EndCase& c = GetParam();
  RawConnection conn(server_->port());
  conn.Send(c.request(server_->port()));
  auto response = conn.Read();
  // For a body without a length only the close marks its end, so getting a response at all already
  // shows that the server closed after it.
  ASSERT_TRUE(response) << "no answer, or its body did not end";
  EXPECT_EQ(response->status, 200);
  // A header that is absent reads as an empty string, which is how this check and the next one
  // tell whether it was sent.
  EXPECT_EQ(response->Header("transfer-encoding"), "");
  // Checked in both directions: Http10Icon must have a length, and Http10Page must not have one.
  EXPECT_EQ(!response->Header("content-length").empty(), c.has_length);
  EXPECT_TRUE(response->body.ends_with(c.ends_with)) << response->body;
  if (c.closes) {
    EXPECT_EQ(response->Header("connection"), "close");
    EXPECT_EQ(response->Header("keep-alive"), "");
    EXPECT_TRUE(conn.WaitClosed(3000)) << "connection not closed";
  } else {
    EXPECT_EQ(response->Header("connection"), "Keep-Alive");
    EXPECT_EQ(response->Header("keep-alive"), "timeout=30");
    // The announced limit is far longer than this wait, so the wait must run out with the
    // connection still open. A pass therefore costs the full wait.
    EXPECT_FALSE(conn.WaitClosed(300));
  }
}

// `fields` is spliced in between the Host and Content-Type lines, so it must be empty or made of
// whole header lines that each end in "\r\n".
std::string GetPrinterAttributes(int port, const std::string& fields) {
  IppPtr request = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, port);
  // Encoded before the headers are put together, because Content-Length needs the byte count. The
  // encoding is binary, and std::string carries any zero bytes in it through the concatenation.
  std::string body = test::EncodeIpp(request.get());
  return "POST /ipp/print HTTP/1.1\r\n" + kHost + fields +
         "Content-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// "Connection: TE, Close" checks that the close option is found inside a list and whatever its
// case. The same IPP request without that line is the one that must stay open.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerEnds,
    ::testing::Values(
        EndCase{"Http10Page", [](int) -> std::string { return "GET / HTTP/1.0\r\n\r\n"; }, true,
                false, "</html>\n"},
        EndCase{"Http10Icon", [](int) -> std::string { return "GET /icon.png HTTP/1.0\r\n\r\n"; },
                true, true, "IEND\xae\x42\x60\x82"},
        EndCase{"ConnectionClosePage",
                [](int) { return "GET / HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n"; },
                true, false, "</html>\n"},
        EndCase{"ConnectionCloseAmongOthers",
                [](int port) { return GetPrinterAttributes(port, "Connection: TE, Close\r\n"); },
                true, true, "\x03"},
        EndCase{"KeptAliveForTheIdleLimit", [](int port) { return GetPrinterAttributes(port, ""); },
                false, true, "\x03"}),
    [](const auto& info) { return std::string(info.param.title); });

// The answer's empty body ends, so the client is not left waiting for more
// and the connection carries the next request.
TEST_F(HttpTable, OptionsCarriesAllowAndAnEmptyBody) {
  RawConnection conn(server_->port());
  conn.Send("OPTIONS * HTTP/1.1\r\n" + kHost + "\r\n");
  // Reads without the head flag, unlike the OptionsStar case, so the answer has to mark the end of
  // its body by itself.
  auto response = conn.Read();
  ASSERT_TRUE(response) << "the body does not end";
  EXPECT_EQ(response->Header("allow"), "GET, HEAD, OPTIONS, POST");
  EXPECT_EQ(response->Header("content-length"), "0");
  EXPECT_EQ(response->body, "");
  conn.Send("GET /icon.png HTTP/1.1\r\n" + kHost + "\r\n");
  auto next = conn.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(HttpTable, UpgradeGetsNotImplementedThenTheAnswer) {
  RawConnection conn(server_->port());
  conn.Send("GET /icon.png HTTP/1.1\r\n" + kHost + "Connection: Upgrade\r\n\r\n");
  // One request yields two answers on the stream, and they must be read in the order sent: the 501
  // first, then the icon.
  auto first = conn.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 501);
  // The request itself is still answered, on the same connection. (The log
  // is not compared line by line: the start-up probe's connection may log
  // between the two.)
  auto answer = conn.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->Header("content-type"), "image/png");
}

// DELETE is met with silence and the connection survives, in contrast to the made-up method FOO in
// the table, which gets a 400 and a close.
TEST_F(HttpTable, OtherMethodsGetNoAnswer) {
  RawConnection conn(server_->port());
  conn.Send("DELETE / HTTP/1.1\r\n" + kHost + "\r\n");
  // The second argument shortens the wait, since this read is expected to run out.
  EXPECT_FALSE(conn.Read(false, 300));
  // An answer to this request shows that the silence above was not a closed or stuck connection.
  conn.Send("GET /icon.png HTTP/1.1\r\n" + kHost + "\r\n");
  auto next = conn.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// The width and height a PNG's header states.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  // A PNG starts with an 8-byte signature and the 4-byte length of its first chunk, so the chunk
  // type is at 12, the width at 16 and the height at 20. Reading both numbers needs 24 bytes;
  // anything shorter or different gives {0, 0}, which equals no size expected here.
  if (png.size() < 24 || png.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    uint32_t value = 0;
    // Most significant byte first: 00 00 02 00 goes 0, 0, 2, 512. The cast keeps bytes from 0x80
    // up from being sign-extended into the higher bits.
    for (size_t i = 0; i < 4; i++) value = (value << 8) | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {be32(16), be32(20)};
}

TEST_F(HttpTable, BuiltInIconAtEachSize) {
  struct Case {
    const char* path;
    uint32_t pixels;
    const unsigned char* png;
    size_t size;
  };
  for (const Case& c : {Case{"/icon-48.png", 48, printer_png_48, printer_png_48_size},
                        Case{"/icon.png", 128, printer_png, printer_png_size},
                        Case{"/icon-512.png", 512, printer_png_512, printer_png_512_size}}) {
    SCOPED_TRACE(c.path);
    RawConnection conn(server_->port());
    conn.Send(std::string("GET ") + c.path + " HTTP/1.1\r\n" + kHost + "\r\n");
    auto response = conn.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->Header("content-type"), "image/png");
    // The length is passed explicitly because image data holds zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(response->body, std::string(reinterpret_cast<const char*>(c.png), c.size));
    // Equal bytes only show that the right array was sent; this checks that the array really has
    // the dimensions its path promises.
    EXPECT_EQ(PngSize(response->body), std::make_pair(c.pixels, c.pixels));
  }
  EXPECT_TRUE(server_->WaitForLog("Icon file is internal printer.png.\n"));
  RawConnection other(server_->port());
  // 64 is not one of the built-in sizes, and the expected answer is a 404 rather than the nearest
  // icon.
  other.Send("GET /icon-64.png HTTP/1.1\r\n" + kHost + "\r\n");
  auto missing = other.Read();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(IconFile, ServedFromTheFileOr404) {
  std::string dir = test::MakeTempDir("qp-icon");
  // Not a real image: only the first byte is that of a PNG. Getting it back unchanged shows that
  // the content is passed on without being parsed.
  std::string icon(5000, 'x');
  icon[0] = '\x89';
  test::WriteFile(dir + "/icon.png", icon);
  test::BinaryServer with_file, missing;
  ASSERT_TRUE(with_file.Start({"-i", dir + "/icon.png"}));
  // A missing icon file must not stop the server from starting; it only shows as a 404 when the
  // icon is requested.
  ASSERT_TRUE(missing.Start({"-i", dir + "/missing.png"}));

  // The one file stands for every size.
  for (const char* path : {"/icon.png", "/icon-512.png"}) {
    RawConnection conn(with_file.port());
    conn.Send(std::string("GET ") + path + " HTTP/1.1\r\n" + kHost + "\r\n");
    auto response = conn.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, icon) << path;
  }
  EXPECT_TRUE(with_file.WaitForLog("Icon file is \"" + dir + "/icon.png\".\n"));

  RawConnection conn2(missing.port());
  conn2.Send("GET /icon.png HTTP/1.1\r\n" + kHost + "\r\n");
  auto not_found = conn2.Read();
  ASSERT_TRUE(not_found);
  EXPECT_EQ(not_found->status, 404);
  // Removed after the last request, since the running servers were given paths inside this
  // directory.
  test::RemoveTree(dir);
}

// The idle time-out, shortened in-process so the test does not wait 30 s.
class IdleConnection : public test::InProcessServer {};

TEST_F(IdleConnection, TwoRequestsThenIdleClose) {
  // Set before serving starts, so that the short limit already applies to the first connection.
  ClientIdleTimeoutMs = 300;
  MakePrinter();
  StartServing();
  RawConnection conn(port_);
  // The second round shows that the connection outlives its first answer and is not closed after
  // each request.
  for (int i = 0; i < 2; ++i) {
    conn.Send("GET /icon.png HTTP/1.1\r\n" + kHost + "\r\n");
    auto response = conn.Read();
    ASSERT_TRUE(response) << "request " << i;
    EXPECT_EQ(response->status, 200);
  }
  // Nothing more is sent, so the close has to come from the server's idle limit. The wait is ten
  // times that limit to allow for a slow machine.
  EXPECT_TRUE(conn.WaitClosed(3000));
}

}  // namespace
}  // namespace quillpost
