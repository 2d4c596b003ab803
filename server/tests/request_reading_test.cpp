// Reading requests from clients that misbehave: IPP messages nested too deep
// or with broken collections (sent as raw bytes to the binary, which must
// answer 400 and stay up), bodies in an HTTP content coding (refused), and
// clients that send slowly, stop, or announce absurd bodies (in-process,
// with the time limits shortened).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "client.h"
#include "ipp_message_reader.h"
#include "job_fixture.h"
#include "test_knobs.h"

namespace quillpost {
namespace {

using test::RawConnection;

const std::string kHost = "Host: localhost\r\n";

// IPP encoding by hand, for messages libcups' encoder would never make.
class IppBytes {
 public:
  IppBytes(int op, int port) {
    bytes_ = {2, 0, static_cast<char>(op >> 8), static_cast<char>(op), 0, 0, 0, 1};
    Group(0x01);
    Attr(0x47, "attributes-charset", "utf-8");
    Attr(0x48, "attributes-natural-language", "en");
    Attr(0x45, "printer-uri", "ipp://localhost:" + std::to_string(port) + "/ipp/print");
    Attr(0x42, "requesting-user-name", "tester");
  }
  IppBytes& Group(uint8_t tag) {
    bytes_ += static_cast<char>(tag);
    return *this;
  }
  IppBytes& Attr(uint8_t tag, const std::string& name, const std::string& value) {
    bytes_ += static_cast<char>(tag);
    Length(name.size());
    bytes_ += name;
    Length(value.size());
    bytes_ += value;
    return *this;
  }
  IppBytes& BeginCollection(const std::string& name) { return Attr(0x34, name, ""); }
  IppBytes& EndCollection() { return Attr(0x37, "", ""); }
  IppBytes& Member(const std::string& name) { return Attr(0x4A, "", name); }
  // `depth` collections, each the only member of the one around it.
  IppBytes& Nested(const std::string& name, int depth) {
    BeginCollection(name);
    for (int i = 1; i < depth; ++i) Member("m").BeginCollection("");
    for (int i = 0; i < depth; ++i) EndCollection();
    return *this;
  }
  std::string End() const { return bytes_ + '\x03'; }

 private:
  void Length(size_t n) {
    bytes_ += static_cast<char>(n >> 8);
    bytes_ += static_cast<char>(n);
  }
  std::string bytes_;
};

std::string PostHead(const std::string& length_field) {
  return "POST /ipp/print HTTP/1.1\r\n" + kHost + "Content-Type: application/ipp\r\n" +
         length_field + "\r\n\r\n";
}

std::string Post(const std::string& body) {
  return PostHead("Content-Length: " + std::to_string(body.size())) + body;
}

struct MessageCase {
  const char* title;
  int op;
  void (*job_group)(IppBytes& message);  // adds the job group's attributes
  int http_status;
  const char* log;  // the reason logged for a refusal
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.title; }

class IppMessageChecks : public test::SharedServerTable<MessageCase> {};

TEST_P(IppMessageChecks, RefusedBeforeLibcupsKeepsThem) {
  const MessageCase& c = GetParam();
  int port = server_->port();
  IppBytes message(c.op, port);
  message.Group(0x02);
  c.job_group(message);

  RawConnection conn(port);
  ASSERT_TRUE(conn.connected());
  conn.Send(Post(message.End()));
  auto response = conn.Read();
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(response->status, c.http_status);
  if (c.http_status == 400) {
    EXPECT_TRUE(server_->WaitForLog(std::string("IPP read error (") + c.log + ").\n"))
        << server_->Stderr();
    EXPECT_TRUE(conn.WaitClosed(3000));
  }

  // The server is still there, and no job was kept.
  HttpPtr http = test::ConnectIpp(port);
  IppPtr jobs = test::DoIpp(http.get(), test::NewIppRequest(IPP_OP_GET_JOBS, port));
  ASSERT_TRUE(jobs) << cupsLastErrorString();
  EXPECT_EQ(ippGetStatusCode(jobs.get()), IPP_STATUS_OK);
  EXPECT_FALSE(ippFindAttribute(jobs.get(), "job-id", IPP_TAG_INTEGER));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, IppMessageChecks,
    ::testing::Values(
        // 8000 levels overflowed an 8 MiB stack, 600 a 512 KiB one.
        MessageCase{"Nested8000Deep", IPP_OP_VALIDATE_JOB,
                    [](IppBytes& m) { m.Nested("media-col", 8000); }, 400,
                    "collections nested too deeply"},
        MessageCase{"Nested600Deep", IPP_OP_VALIDATE_JOB,
                    [](IppBytes& m) { m.Nested("media-col", 600); }, 400,
                    "collections nested too deeply"},
        MessageCase{"Nested33Deep", IPP_OP_VALIDATE_JOB,
                    [](IppBytes& m) { m.Nested("media-col", kMaxCollectionDepth + 1); }, 400,
                    "collections nested too deeply"},
        MessageCase{"Nested32DeepIsRead", IPP_OP_VALIDATE_JOB,
                    [](IppBytes& m) { m.Nested("media-col", kMaxCollectionDepth); }, 200, ""},
        // libcups reads a member name without a value but dies writing it
        // back: in the echo of an unsupported value, or in a later
        // Get-Job-Attributes of the job that stored it.
        MessageCase{"MemberNameThenEndInValidateJob", IPP_OP_VALIDATE_JOB,
                    [](IppBytes& m) { m.BeginCollection("sides").Member("x").EndCollection(); },
                    400, "malformed collection or tag"},
        MessageCase{"MemberNameThenEndInCreateJob", IPP_OP_CREATE_JOB,
                    [](IppBytes& m) { m.BeginCollection("x-col").Member("x").EndCollection(); },
                    400, "malformed collection or tag"},
        MessageCase{"MemberNameThenMemberName", IPP_OP_CREATE_JOB,
                    [](IppBytes& m) {
                      m.BeginCollection("x-col").Member("x").Member("y").Attr(0x21, "", "\0\0\0\1");
                      m.EndCollection();
                    },
                    400, "malformed collection or tag"},
        // libcups reads 0x7F as a plain value tag; read any other way, the
        // nesting after it would go unseen.
        MessageCase{"ExtensionTagThenDeepNesting", IPP_OP_VALIDATE_JOB,
                    [](IppBytes& m) { m.Attr(0x7F, "x-ext", "ab").Nested("media-col", 600); }, 400,
                    "collections nested too deeply"},
        MessageCase{"MessageOver1MiB", IPP_OP_VALIDATE_JOB,
                    [](IppBytes& m) {
                      for (int i = 0; i < 40; ++i) m.Attr(0x41, "x-text", std::string(30000, 'a'));
                    },
                    400, "message too large"},
        // Each distinct text costs libcups a move of its string pool: within
        // 1 MiB these cost seconds, and need no credentials.
        MessageCase{"SixtyThousandAttributes", IPP_OP_PRINT_JOB,
                    [](IppBytes& m) {
                      for (int i = 0; i < 60000; ++i)
                        m.Attr(0x21, "x-" + std::to_string(i), std::string(4, '\0'));
                    },
                    400, "too many values"},
        MessageCase{"EightyThousandRequestedAttributes", IPP_OP_GET_PRINTER_ATTRIBUTES,
                    [](IppBytes& m) {
                      m.Attr(0x44, "requested-attributes", "printer-state");
                      for (int i = 1; i < 80000; ++i) m.Attr(0x44, "", "x-" + std::to_string(i));
                    },
                    400, "too many values"},
        MessageCase{"AsManyValuesAsRead", IPP_OP_VALIDATE_JOB,
                    [](IppBytes& m) {
                      // The envelope holds four values, the attribute's first a fifth.
                      m.Attr(0x21, "x-many", std::string(4, '\0'));
                      for (size_t i = 5; i < kMaxIppValues; ++i)
                        m.Attr(0x21, "", std::string(4, '\0'));
                    },
                    200, ""}),
    [](const auto& info) { return std::string(info.param.title); });

// A client that announces a huge body and hangs up inside the IPP message
// gets a reason in the log rather than libcups' empty error text.
TEST(IppMessageCut, LoggedWithItsReason) {
  test::BinaryServer server;
  ASSERT_TRUE(server.Start());
  std::string message = IppBytes(IPP_OP_VALIDATE_JOB, server.port()).End();
  {
    RawConnection conn(server.port());
    conn.Send(PostHead("Content-Length: 10737418240") + message.substr(0, 20));
  }
  EXPECT_TRUE(server.WaitForLog("IPP read error (message cut short).\n")) << server.Stderr();
  EXPECT_EQ(server.Stderr().find("(null)"), std::string::npos);
}

// A request body in an HTTP content coding is refused with 415 before any
// of it is read: the "compression" attribute is how a compressed document
// comes. libcups would decode the whole body, IPP message included, and
// take the end of its buffered input for the end of the document. Each row
// runs a server of its own, whose clean exit under the sanitizers shows
// that the refusal left nothing behind.
struct CodingCase {
  const char* title;
  std::string (*request)(int port);
  int status;
};

void PrintTo(const CodingCase& c, std::ostream* os) { *os << c.title; }

std::string PrintJobWithDocument(int port, size_t document_size) {
  IppPtr request = test::NewIppRequest(IPP_OP_PRINT_JOB, port);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "tester");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "application/pdf");
  std::string document = "%PDF-1.4\n";
  for (size_t i = 0; document.size() < document_size; ++i)
    document += "line " + std::to_string(i * 7919 % 100003) + "\n";
  return test::EncodeIpp(request.get()) + document;
}

std::string CodedPost(const std::string& coding, const std::string& body) {
  return PostHead("Content-Encoding: " + coding +
                  "\r\nContent-Length: " + std::to_string(body.size())) +
         body;
}

class ContentCodings : public ::testing::TestWithParam<CodingCase> {};

TEST_P(ContentCodings, RefusedWithNothingKept) {
  const CodingCase& c = GetParam();
  test::BinaryServer server;
  ASSERT_TRUE(server.Start({"-f", "application/pdf"}));
  RawConnection conn(server.port());
  conn.Send(c.request(server.port()));
  auto response = conn.Read();
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(response->status, c.status);
  if (c.status == 415) {
    EXPECT_EQ(response->body, "415 - Unsupported Media Type\n");
    EXPECT_EQ(response->Header("connection"), "close");
    EXPECT_EQ(response->Header("accept-encoding"), "identity");
    EXPECT_TRUE(conn.WaitClosed(3000));
  }

  HttpPtr http = test::ConnectIpp(server.port());
  IppPtr jobs = test::DoIpp(http.get(), test::NewIppRequest(IPP_OP_GET_JOBS, server.port()));
  ASSERT_TRUE(jobs) << cupsLastErrorString();
  EXPECT_FALSE(ippFindAttribute(jobs.get(), "job-id", IPP_TAG_INTEGER)) << "a job was made";
  EXPECT_TRUE(std::filesystem::is_empty(server.spool_dir()));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ContentCodings,
    ::testing::Values(
        // Stored cut short and "completed" before.
        CodingCase{"GzipPrintJob",
                   [](int port) {
                     return CodedPost("gzip",
                                      test::Compress(PrintJobWithDocument(port, 360000), true));
                   },
                   415},
        // Answered "No file in request." before.
        CodingCase{"DeflateSmallPrintJob",
                   [](int port) {
                     return CodedPost("deflate",
                                      test::Compress(PrintJobWithDocument(port, 200), false));
                   },
                   415},
        // The rest of the body never comes: the answer must not wait for it.
        CodingCase{"GzipChunkedAndCut",
                   [](int port) {
                     std::string body = test::Compress(PrintJobWithDocument(port, 100000), true);
                     return PostHead("Content-Encoding: gzip\r\nTransfer-Encoding: chunked") +
                            test::Chunk(body.substr(0, body.size() / 2));
                   },
                   415},
        CodingCase{"GzipAnnouncedLongerThanSent",
                   [](int port) {
                     std::string body = test::Compress(PrintJobWithDocument(port, 100000), true);
                     return PostHead("Content-Encoding: gzip\r\nContent-Length: " +
                                     std::to_string(body.size() * 2)) +
                            body;
                   },
                   415},
        // libcups coded the answer of a GET, which then never arrived.
        CodingCase{"GzipGet",
                   [](int) {
                     return "GET /icon.png HTTP/1.1\r\n" + kHost + "Content-Encoding: gzip\r\n\r\n";
                   },
                   415},
        CodingCase{"DeflatePut",
                   [](int) {
                     return "PUT /x HTTP/1.1\r\n" + kHost +
                            "Content-Encoding: deflate\r\nContent-Length: 3\r\n\r\nabc";
                   },
                   415},
        // A coding libcups does not know was read as plain data before.
        CodingCase{"UnknownCoding",
                   [](int port) {
                     return CodedPost("br", IppBytes(IPP_OP_GET_PRINTER_ATTRIBUTES, port).End());
                   },
                   415},
        CodingCase{"IdentityIsNoCoding",
                   [](int port) {
                     return CodedPost("identity",
                                      IppBytes(IPP_OP_GET_PRINTER_ATTRIBUTES, port).End());
                   },
                   200}),
    [](const auto& info) { return std::string(info.param.title); });

// The time limits, shortened in-process: 300 ms for a request's head and
// IPP message, and for each later read.
class ReadTimeLimits : public test::JobServer {
 protected:
  void SetUp() override {
    JobServer::SetUp();
    RequestHeadTimeoutMs = 300;
    ReadTimeoutMs = 300;
    Serve();
  }
  std::string PrintJobMessage() {
    IppPtr request = Request(IPP_OP_PRINT_JOB);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/pdf");
    return test::EncodeIpp(request.get());
  }
};

// Writes without SIGPIPE; false once the server has closed.
bool SendQuietly(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

TEST_F(ReadTimeLimits, HeaderSentByteByByteIsCutOff) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_TRUE(SendQuietly(fd, "GET /icon.png HTTP/1.1\r\n" + kHost + "X-Pad: "));

  // Each byte comes well within any per-read limit; the head as a whole
  // must not take longer than its limit.
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  std::string answer;
  for (int i = 0; i < 200 && !closed; ++i) {
    if (!SendQuietly(fd, "a")) {
      closed = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char data[4096];
    ssize_t n = recv(fd, data, sizeof(data), 0);
    if (n > 0) answer.append(data, static_cast<size_t>(n));
    closed = n <= 0;
  }
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(answer, "") << "a request cut off is not served";
}

TEST_F(ReadTimeLimits, BodyAnnouncedButNeverSentIsRefused) {
  RawConnection conn(port_);
  conn.Send(PostHead("Content-Length: 10737418240"));
  auto response = conn.Read(false, 3000);
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(response->status, 400);
  EXPECT_TRUE(conn.WaitClosed(3000));
}

TEST_F(ReadTimeLimits, AbsurdChunkIsAnsweredNotDrained) {
  ReadTimeoutMs = 30000;  // the size alone must stop the draining
  IppPtr request = Request(IPP_OP_VALIDATE_JOB);
  RawConnection conn(port_);
  conn.Send(PostHead("Transfer-Encoding: chunked") + "7fffffffffffffff\r\n" +
            test::EncodeIpp(request.get()));
  auto response = conn.Read(false, 3000);
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->Header("connection"), "close");
  EXPECT_TRUE(conn.WaitClosed(3000));
}

TEST_F(ReadTimeLimits, StalledDocumentIsAbortedAndTheNextJobPrints) {
  RawConnection stalled(port_);
  std::string chunk = PrintJobMessage() + "%PDF-1.4 the first part";
  char size[32];
  snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
  stalled.Send(PostHead("Transfer-Encoding: chunked") + size + chunk + "\r\n");
  for (int i = 0; i < 300 && JobState(1) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(WaitForJob(1, IPP_JSTATE_ABORTED, 3000), IPP_JSTATE_ABORTED);
  EXPECT_TRUE(SpoolFiles().empty());

  IppPtr request = Request(IPP_OP_PRINT_JOB);
  IppPtr response = Send(std::move(request), "%PDF-1.4 the next job");
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK) << test::StatusMessage(response.get());
  EXPECT_EQ(WaitForJob(2), IPP_JSTATE_COMPLETED);
}

}  // namespace
}  // namespace quillpost
