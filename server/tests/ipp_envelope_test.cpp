// Envelope checks of IPP requests sent to the running binary.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "client.h"
#include "ipp_exchange.h"
#include "server_client.h"

namespace quillpost {
namespace {

using Build = std::function<void(ipp_t*, const std::string& uri)>;

// Adds the two attributes that IPP wants at the head of the operation group, in this order, so
// call it before adding anything else. The charset is a parameter so that a case can send one the
// server refuses.
void Envelope(ipp_t* ipp, const char* charset = "utf-8") {
  ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, charset);
  ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr,
               "en");
}
// Goes after Envelope, which has to supply the first two attributes. libcups copies the string for
// this tag, so a temporary may be passed.
void PrinterUri(ipp_t* ipp, const std::string& uri) {
  ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
}

// One request and the answer it must get. The version and request-id are fields of their own
// because they live in the message header, while `build` fills in the attributes.
struct EnvelopeCase {
  const char* title;
  ipp_op_t op;
  int major, minor, request_id;
  // Run by the test with the server's real URI, because the port is not yet known when the table
  // is built. A case may ignore the URI or change it.
  Build build;
  ipp_status_t status;
  std::string message;  // "%u" stands for the printer URI
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.title; }

// Also the fixture of the ExpectHeader test, which sends raw HTTP and takes no parameter.
class IppEnvelope : public test::SharedServerTable<EnvelopeCase> {
 protected:
  // Used both to build requests and to fill in "%u" in the expected messages, so the two agree on
  // the port.
  static std::string Uri() {
    return "ipp://localhost:" + std::to_string(server_->port()) + "/ipp/print";
  }
};

TEST_P(IppEnvelope, Answers) {
  const EnvelopeCase& c = GetParam();
  // Starts from a bare message: ippNewRequest would add the charset and language itself, and then
  // neither NoAttributes nor CharsetMissing could be expressed.
  IppPtr request(ippNew());
  ippSetOperation(request.get(), c.op);
  ippSetVersion(request.get(), c.major, c.minor);
  ippSetRequestId(request.get(), c.request_id);
  c.build(request.get(), Uri());
  HttpPtr http = test::ConnectIpp(server_->port());
  IppPtr response = test::DoIpp(http.get(), std::move(request));
  // A null response means that no IPP answer came back at all, which differs from an answer with
  // an error status; the checks below need a message to look into.
  ASSERT_TRUE(response) << cupsLastErrorString();
  EXPECT_EQ(ippGetStatusCode(response.get()), c.status);
  std::string message = c.message;
  // Only the first "%u" is replaced. For PrinterPathWithSlash, "printer-uri %u/ not found."
  // becomes the full URI followed by the slash the case added.
  if (auto at = message.find("%u"); at != std::string::npos) message.replace(at, 2, Uri());
  EXPECT_EQ(test::StatusMessage(response.get()), message);
  // The id must be echoed in refusals too, even the invalid 0. It is compared with the table
  // because the request has been moved away.
  EXPECT_EQ(ippGetRequestId(response.get()), c.request_id);
}

// The well-formed attribute set, shared by the cases whose point lies in the version, the
// request-id or the operation.
const Build kGood = [](ipp_t* ipp, const std::string& uri) {
  Envelope(ipp);
  PrinterUri(ipp, uri);
};

INSTANTIATE_TEST_SUITE_P(
    Cases, IppEnvelope,
    ::testing::Values(
        EnvelopeCase{"Good", IPP_OP_GET_PRINTER_ATTRIBUTES, 2, 0, 1, kGood, IPP_STATUS_OK, ""},
        EnvelopeCase{"Ipp10Accepted", IPP_OP_GET_PRINTER_ATTRIBUTES, 1, 0, 1, kGood, IPP_STATUS_OK,
                     ""},
        EnvelopeCase{"Ipp30", IPP_OP_GET_PRINTER_ATTRIBUTES, 3, 0, 1, kGood,
                     IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED, "Bad request version number 3.0."},
        EnvelopeCase{"RequestIdZero", IPP_OP_GET_PRINTER_ATTRIBUTES, 2, 0, 0, kGood,
                     IPP_STATUS_ERROR_BAD_REQUEST, "Bad request-id 0."},
        EnvelopeCase{"NoAttributes", IPP_OP_GET_PRINTER_ATTRIBUTES, 2, 0, 1,
                     [](ipp_t*, const std::string&) {}, IPP_STATUS_ERROR_BAD_REQUEST,
                     "No attributes in request."},
        EnvelopeCase{"CharsetMissing", IPP_OP_GET_PRINTER_ATTRIBUTES, 2, 0, 1,
                     [](ipp_t* ipp, const std::string& uri) {
                       // Adds the language by hand, since Envelope would bring the charset along
                       // with it.
                       ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE,
                                    "attributes-natural-language", nullptr, "en");
                       PrinterUri(ipp, uri);
                     },
                     IPP_STATUS_ERROR_BAD_REQUEST, "Missing required attributes."},
        EnvelopeCase{"CharsetUpperCase", IPP_OP_GET_PRINTER_ATTRIBUTES, 2, 0, 1,
                     [](ipp_t* ipp, const std::string& uri) {
                       // Charset names do not depend on case, so this must be accepted just like
                       // the default.
                       Envelope(ipp, "UTF-8");
                       PrinterUri(ipp, uri);
                     },
                     IPP_STATUS_OK, ""},
        EnvelopeCase{"CharsetLatin1", IPP_OP_GET_PRINTER_ATTRIBUTES, 2, 0, 1,
                     [](ipp_t* ipp, const std::string& uri) {
                       Envelope(ipp, "iso-8859-1");
                       PrinterUri(ipp, uri);
                     },
                     IPP_STATUS_ERROR_BAD_REQUEST, "Unsupported character set \"iso-8859-1\"."},
        EnvelopeCase{"NoTarget", IPP_OP_GET_PRINTER_ATTRIBUTES, 2, 0, 1,
                     [](ipp_t* ipp, const std::string&) { Envelope(ipp); },
                     IPP_STATUS_ERROR_BAD_REQUEST, "Missing required attributes."},
        EnvelopeCase{"BadUriValue", IPP_OP_GET_PRINTER_ATTRIBUTES, 2, 0, 1,
                     [](ipp_t* ipp, const std::string&) {
                       Envelope(ipp);
                       // The bracket opens a numeric IPv6 host and is never closed, so the URI
                       // cannot be split into its parts. The message must quote the value as it
                       // was sent.
                       PrinterUri(ipp, "ipp://[bad/ipp/print");
                     },
                     IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                     "Bad printer-uri value 'ipp://[bad/ipp/print'."},
        EnvelopeCase{"PrinterPathWithSlash", IPP_OP_GET_PRINTER_ATTRIBUTES, 2, 0, 1,
                     [](ipp_t* ipp, const std::string& uri) {
                       Envelope(ipp);
                       // The path must match exactly: one trailing slash turns a good URI into
                       // "not found" instead of being trimmed.
                       PrinterUri(ipp, uri + "/");
                     },
                     IPP_STATUS_ERROR_NOT_FOUND, "printer-uri %u/ not found."},
        EnvelopeCase{"JobUriPassesToLookup", IPP_OP_GET_JOB_ATTRIBUTES, 2, 0, 1,
                     [](ipp_t* ipp, const std::string& uri) {
                       Envelope(ipp);
                       // "abc" is no job number. The expected "not found", rather than "missing
                       // required attributes", shows that job-uri alone is accepted as a target.
                       ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                                    (uri + "/abc").c_str());
                     },
                     IPP_STATUS_ERROR_NOT_FOUND, "Job not found."},
        EnvelopeCase{"PrinterUriWinsOverJobUri", IPP_OP_GET_PRINTER_ATTRIBUTES, 2, 0, 1,
                     [](ipp_t* ipp, const std::string& uri) {
                       Envelope(ipp);
                       // Placed ahead of printer-uri and pointing elsewhere, so the OK shows that
                       // printer-uri decides even when it comes second.
                       ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                                    "ipp://localhost/elsewhere");
                       PrinterUri(ipp, uri);
                     },
                     IPP_STATUS_OK, ""},
        EnvelopeCase{"CancelMyJobs", IPP_OP_CANCEL_MY_JOBS, 2, 0, 1, kGood, IPP_STATUS_OK, ""}),
    [](const auto& info) { return std::string(info.param.title); });

// With the limit at 1.1, a 2.0 request is refused at the HTTP level: no IPP message comes back,
// and libcups reports the failure through cupsLastError.
TEST(IppVersionLimit, Ipp20ToAnIpp11ServerIsAnHttpError) {
  test::BinaryServer server;
  ASSERT_TRUE(server.Start({"-V", "1.1"}));
  HttpPtr http = test::ConnectIpp(server.port());
  IppPtr request = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, server.port());
  EXPECT_FALSE(test::DoIpp(http.get(), std::move(request)));
  EXPECT_EQ(cupsLastError(), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_TRUE(server.WaitForLog("Bad Request\n"));

  // A new message, because the first was moved into DoIpp. The only change is the version, so the
  // OK ties the refusal above to it.
  IppPtr old = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, server.port());
  ippSetVersion(old.get(), 1, 1);
  IppPtr response = test::DoIpp(http.get(), std::move(old));
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
}

std::string Encode(ipp_t* ipp) {
  std::string out;
  // ippWriteIO carries on from the message's current state, so it has to be idle for the output to
  // begin with the header.
  ippSetState(ipp, IPP_STATE_IDLE);
  ippWriteIO(
      &out,
      [](void* ctx, ipp_uchar_t* data, size_t size) -> ssize_t {
        // Appends each piece and reports its full size as written; a smaller count would make
        // libcups treat the write as failed.
        static_cast<std::string*>(ctx)->append(reinterpret_cast<char*>(data), size);
        return static_cast<ssize_t>(size);
      },
      1, nullptr, ipp);
  return out;
}

struct ExpectCase {
  const char* expect;
  // An interim 100 counts as an answer of its own, so the accepted case lists two for a single
  // request.
  std::vector<int> statuses;  // the answers in order
  // When false, the follow-up request is skipped; the test then makes no claim about the
  // connection.
  bool kept;
};

TEST_F(IppEnvelope, ExpectHeader) {
  IppPtr request = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, server_->port());
  std::string body = Encode(request.get());
  for (const ExpectCase& c :
       {ExpectCase{"100-continue", {100, 200}, true}, ExpectCase{"200-ok", {417}, false}}) {
    test::RawConnection conn(server_->port());
    // The body goes out together with the headers instead of waiting for the 100, so the server
    // must cope with body bytes that are already there.
    conn.Send(
        "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
        "Expect: " +
        std::string(c.expect) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body);
    for (int status : c.statuses) {
      auto response = conn.Read();
      ASSERT_TRUE(response) << c.expect;
      EXPECT_EQ(response->status, status) << c.expect;
    }
    if (!c.kept) continue;
    conn.Send("GET /icon.png HTTP/1.1\r\nHost: localhost\r\n\r\n");
    auto next = conn.Read();
    ASSERT_TRUE(next) << c.expect;
    EXPECT_EQ(next->status, 200);
  }
}

}  // namespace
}  // namespace quillpost

namespace quillpost {
namespace {

// Attribute groups that go backwards never leave libcups' encoder and
// decoder intact on the wire, so this check is driven in-process.
TEST(IppGroupOrder, OperationAfterJobGroupIsRefused) {
  Client client;
  strcpy(client.peer_name, "test");
  client.request.reset(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
  Envelope(client.request.get());
  PrinterUri(client.request.get(), "ipp://localhost/ipp/print");
  ippAddInteger(client.request.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 1);
  // Operation is group 1 and job is group 2. After the job attribute above, this one steps back
  // from 2 to 1, which is the "1 < 2" in the message.
  ippAddString(client.request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
               nullptr, "a");
  // A refusal is still a response to send, so the outcome matches that of a request that succeeds.
  EXPECT_EQ(handle_ipp_request(client), IppOutcome::kSendResponse);
  EXPECT_EQ(ippGetStatusCode(client.response.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(test::StatusMessage(client.response.get()),
            "Attribute groups are out of order (1 < 2).");
}

}  // namespace
}  // namespace quillpost

namespace quillpost {
namespace {

TEST(RequestDump, PasswordsAreRedacted) {
  test::BinaryServer server;
  ASSERT_TRUE(server.Start({"-vv"}));
  HttpPtr http = test::ConnectIpp(server.port());
  IppPtr request = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, server.port());
  // 11 is the length of each value, and both begin with the same word, so one search of the log
  // covers the two.
  ippAddOctetString(request.get(), IPP_TAG_OPERATION, "document-password", "hunter2-doc", 11);
  ippAddOctetString(request.get(), IPP_TAG_OPERATION, "job-password", "hunter2-job", 11);
  IppPtr response = test::DoIpp(http.get(), std::move(request));
  ASSERT_TRUE(response);
  // The log comes from another process, so it is read only after the response block has appeared,
  // which follows the request's dump.
  ASSERT_TRUE(server.WaitForLog("Response:\n"));
  std::string log = server.Stderr();
  EXPECT_NE(log.find("    document-password (octetString) (redacted)\n"), std::string::npos);
  EXPECT_NE(log.find("    job-password (octetString) (redacted)\n"), std::string::npos);
  // The redacted lines alone would not rule out the value being printed somewhere else, so the
  // whole log is searched for it.
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_NE(log.find("Response:\n  version=2.0\n  status-code=successful-ok(0000)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quillpost
