// How much a document may cost: its size after decoding (the real binary
// with --max-job-size), the time a pushed or fetched document may take, the
// sources a "file" URI may name, and Cancel-Job ending a transfer under way.
// Each refusal leaves no file, ends the job, and the next job prints.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "job_fixture.h"
#include "printer.h"
#include "test_knobs.h"

namespace quillpost {
namespace {

using test::IntegerOf;
using test::TextOf;

constexpr char kTooLarge[] = "Document is larger than 64 kilobytes.";
constexpr char kTimedOut[] = "Document did not arrive in time.";

std::string PdfOfSize(size_t size) {
  std::string doc = "%PDF-1.4\n";
  doc.resize(size, 'p');
  return doc;
}

IppPtr PdfRequest(ipp_op_t op, int port, const char* compression = nullptr) {
  IppPtr request = test::NewIppRequest(op, port);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "tester");
  if (compression)
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "compression", nullptr,
                 compression);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "application/pdf");
  return request;
}

// Sends a Print-Job with `body` as its document, with its length announced
// or chunked, and returns the answer.
IppPtr PrintJob(http_t* http, IppPtr request, const std::string& body, bool chunked) {
  // An announced length counts the IPP message too.
  size_t length = chunked ? CUPS_LENGTH_VARIABLE : ippLength(request.get()) + body.size();
  http_status_t status = cupsSendRequest(http, request.get(), "/ipp/print", length);
  for (size_t at = 0; status == HTTP_STATUS_CONTINUE && at < body.size(); at += 8192)
    status = cupsWriteRequestData(http, body.data() + at, std::min<size_t>(8192, body.size() - at));
  return IppPtr(cupsGetResponse(http, "/ipp/print"));
}

// The server's peak resident memory in KiB (VmHWM).
long PeakMemoryKib(pid_t pid) {
  std::string status = test::ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
}

// The spool directory's files other than the server's own.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  test::RunResult listing = test::RunProcess({"/bin/ls", "-A", dir});
  size_t start = 0;
  for (size_t end; (end = listing.out.find('\n', start)) != std::string::npos; start = end + 1)
    names.push_back(listing.out.substr(start, end - start));
  return names;
}

struct SizeCase {
  const char* title;
  const char* compression;  // null: none
  size_t decoded;           // the document's size once decoded
  bool chunked;
  int status;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.title; }

class DecodedSize : public ::testing::TestWithParam<SizeCase> {};

// One limit for every document once decoded; going past it aborts the job
// without a file, however small the body was, and the server's memory and
// disk stay bounded.
TEST_P(DecodedSize, LimitHoldsAfterDecoding) {
  const SizeCase& c = GetParam();
  test::BinaryServer server;
  ASSERT_TRUE(server.Start({"--max-job-size", "64", "-f", "application/pdf", "-c", "/bin/true"}));
  std::string doc = PdfOfSize(c.decoded);
  std::string body = c.compression ? test::Compress(doc, !strcmp(c.compression, "gzip")) : doc;
  long peak_before = PeakMemoryKib(server.pid());

  HttpPtr http = test::ConnectIppWithin(server.port(), 10);
  IppPtr response = PrintJob(http.get(), PdfRequest(IPP_OP_PRINT_JOB, server.port(), c.compression),
                             body, c.chunked);
  ASSERT_TRUE(response) << cupsLastErrorString();
  EXPECT_EQ(ippGetStatusCode(response.get()), c.status) << server.Stderr();
  if (c.status == IPP_STATUS_OK) {
    ASSERT_TRUE(server.WaitForLog("[Job 1] Processing time was")) << server.Stderr();
    EXPECT_EQ(test::ReadFile(server.spool_dir() + "/1-untitled.pdf"), doc);
    return;
  }
  EXPECT_EQ(test::StatusMessage(response.get()), kTooLarge);
  EXPECT_EQ(IntegerOf(response.get(), "job-state"), IPP_JSTATE_ABORTED);
  EXPECT_TRUE(Files(server.spool_dir()).empty());
  EXPECT_LT(PeakMemoryKib(server.pid()) - peak_before, 16 * 1024)
      << "a decoded document is streamed, never held";

  // The printer is free: the limit is advertised and a normal job prints.
  HttpPtr next = test::ConnectIppWithin(server.port(), 10);
  IppPtr attrs =
      test::DoIpp(next.get(), test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, server.port()));
  int upper = 0;
  ipp_attribute_t* range = ippFindAttribute(attrs.get(), "job-k-octets-supported", IPP_TAG_RANGE);
  ASSERT_TRUE(range);
  EXPECT_EQ(ippGetRange(range, 0, &upper), 0);
  EXPECT_EQ(upper, 64);
  std::string small = PdfOfSize(1000);
  IppPtr printed = PrintJob(next.get(), PdfRequest(IPP_OP_PRINT_JOB, server.port()), small, true);
  ASSERT_TRUE(printed);
  EXPECT_EQ(ippGetStatusCode(printed.get()), IPP_STATUS_OK) << test::StatusMessage(printed.get());
  ASSERT_TRUE(server.WaitForLog("[Job 2] Processing time was")) << server.Stderr();
  EXPECT_EQ(test::ReadFile(server.spool_dir() + "/2-untitled.pdf"), small);
}

INSTANTIATE_TEST_SUITE_P(Documents, DecodedSize,
                         ::testing::Values(SizeCase{"AtTheLimit", nullptr, 64 * 1024, true,
                                                    IPP_STATUS_OK},
                                           SizeCase{"ChunkedOverTheLimit", nullptr, 64 * 1024 + 1,
                                                    true, IPP_STATUS_ERROR_REQUEST_ENTITY},
                                           SizeCase{"AnnouncedOverTheLimit", nullptr, 64 * 1024 + 1,
                                                    false, IPP_STATUS_ERROR_REQUEST_ENTITY},
                                           // 64 MiB in about 64 KiB of body.
                                           SizeCase{"GzipInflatingFar", "gzip", 64 << 20, true,
                                                    IPP_STATUS_ERROR_REQUEST_ENTITY},
                                           SizeCase{"DeflateInflatingFar", "deflate", 64 << 20,
                                                    false, IPP_STATUS_ERROR_REQUEST_ENTITY}),
                         [](const auto& info) { return std::string(info.param.title); });

// The in-process server with a document time limit of 400 ms and a size
// limit of 64 KiB; every other time limit stays long, so neither ends the
// transfers below.
class DocumentLimits : public test::JobServer {
 protected:
  void SetUp() override {
    JobServer::SetUp();
    DocumentTimeoutMs = 400;
    MaxJobKOctets = 64;
    Serve();
    source_dir_ = test::MakeTempDir("qp-source");
  }
  void TearDown() override {
    JobServer::TearDown();
    test::RemoveTree(source_dir_);
  }

  IppPtr UriRequest(ipp_op_t op, const std::string& uri, int job_id = 0) {
    IppPtr request = PdfRequest(op, port_);
    if (job_id) {
      ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
      ippAddBoolean(request.get(), IPP_TAG_OPERATION, "last-document", 1);
    }
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "document-uri", nullptr,
                 uri.c_str());
    return request;
  }

  // Prints a small document and expects it to land whole.
  void ExpectNextJobPrints(int id) {
    std::string doc = PdfOfSize(500);
    HttpPtr http = test::ConnectIppWithin(port_, 10);
    IppPtr response = PrintJob(http.get(), PdfRequest(IPP_OP_PRINT_JOB, port_), doc, true);
    ASSERT_TRUE(response);
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK)
        << test::StatusMessage(response.get());
    EXPECT_EQ(WaitForJob(id), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(test::ReadFile(spool_dir_ + "/" + std::to_string(id) + "-untitled.pdf"), doc);
  }

  // Waits until job `id` is receiving its document.
  bool WaitUntilIncoming(int id) {
    for (int i = 0; i < 300; ++i) {
      {
        std::shared_lock guard(printer_->lock);
        Job* job = JobById(id);
        if (job && job->incoming) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string source_dir_;
};

// A document fetched by reference obeys the same size limit, a time limit
// for the whole fetch, and a "file" URI names a regular file only (a FIFO
// would wait for a writer for ever, a device never ends).
TEST_F(DocumentLimits, DocumentUriSourcesAreBounded) {
  std::string fifo = source_dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  test::WriteFile(source_dir_ + "/large.pdf", PdfOfSize(64 * 1024 + 1));
  test::TinyHttpServer web;
  web.Add("/large.pdf", PdfOfSize(64 * 1024 + 1));
  web.AddDripping("/drip.pdf");

  struct Case {
    bool send_uri;  // Create-Job then Send-URI, rather than Print-URI
    std::string uri;
    ipp_status_t status;
    std::string message;
  };
  const Case cases[] = {
      {false, "file://" + fifo, IPP_STATUS_ERROR_DOCUMENT_ACCESS,
       "Unable to access URI: Not a regular file"},
      {true, "file://" + fifo, IPP_STATUS_ERROR_DOCUMENT_ACCESS,
       "Unable to access URI: Not a regular file"},
      {false, "file:///dev/zero", IPP_STATUS_ERROR_DOCUMENT_ACCESS,
       "Unable to access URI: Not a regular file"},
      {false, "file://" + source_dir_ + "/large.pdf", IPP_STATUS_ERROR_REQUEST_ENTITY, kTooLarge},
      {false, web.Uri("/large.pdf"), IPP_STATUS_ERROR_REQUEST_ENTITY, kTooLarge},
      {false, web.Uri("/drip.pdf"), IPP_STATUS_ERROR_DOCUMENT_ACCESS, kTimedOut},
      {true, web.Uri("/drip.pdf"), IPP_STATUS_ERROR_DOCUMENT_ACCESS, kTimedOut},
  };
  int id = 0;
  for (const Case& c : cases) {
    HttpPtr http = test::ConnectIppWithin(port_, 5);
    ++id;
    if (c.send_uri) {
      IppPtr created = test::DoIpp(http.get(), PdfRequest(IPP_OP_CREATE_JOB, port_));
      ASSERT_EQ(IntegerOf(created.get(), "job-id"), id);
    }
    IppPtr response = test::DoIpp(
        http.get(),
        UriRequest(c.send_uri ? IPP_OP_SEND_URI : IPP_OP_PRINT_URI, c.uri, c.send_uri ? id : 0));
    ASSERT_TRUE(response) << c.uri << " never answered";
    EXPECT_EQ(ippGetStatusCode(response.get()), c.status) << c.uri;
    EXPECT_EQ(test::StatusMessage(response.get()), c.message) << c.uri;
    EXPECT_EQ(IntegerOf(response.get(), "job-state"), IPP_JSTATE_ABORTED) << c.uri;
    EXPECT_EQ(JobState(id), IPP_JSTATE_ABORTED) << c.uri;
    EXPECT_TRUE(SpoolFiles().empty()) << c.uri;
  }
  ExpectNextJobPrints(id + 1);
}

// Writes without SIGPIPE; false once the server has closed.
bool SendQuietly(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The head of a document request with its IPP message, and a first part of
// the document: its length announced (much longer), or chunked.
std::string UploadStart(ipp_t* request, bool chunked) {
  std::string start = test::EncodeIpp(request) + "%PDF-1.4 first part";
  std::string head =
      "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n";
  if (chunked) return head + "Transfer-Encoding: chunked\r\n\r\n" + test::Chunk(start);
  return head + "Content-Length: " + std::to_string(start.size() + 1000000) + "\r\n\r\n" + start;
}

struct UploadCase {
  const char* title;
  bool send_document;  // Create-Job then Send-Document, rather than Print-Job
  bool chunked;
};

void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.title; }

const UploadCase kUploads[] = {{"PrintJobChunked", false, true},
                               {"PrintJobWithLength", false, false},
                               {"SendDocumentChunked", true, true}};

class DocumentUpload : public DocumentLimits, public ::testing::WithParamInterface<UploadCase> {
 protected:
  // Starts the upload on `raw` (making job 1 first for Send-Document).
  void StartUpload(test::RawConnection& raw) {
    const UploadCase& c = GetParam();
    IppPtr request = PdfRequest(IPP_OP_PRINT_JOB, port_);
    if (c.send_document) {
      ASSERT_EQ(ippGetStatusCode(Send(PdfRequest(IPP_OP_CREATE_JOB, port_)).get()), IPP_STATUS_OK);
      request = PdfRequest(IPP_OP_SEND_DOCUMENT, port_);
      ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 1);
      ippAddBoolean(request.get(), IPP_TAG_OPERATION, "last-document", 1);
    }
    ASSERT_TRUE(SendQuietly(raw.fd(), UploadStart(request.get(), c.chunked)));
    ASSERT_TRUE(WaitUntilIncoming(1));
  }

  // The IPP answer that arrives on `raw` while it goes on sending a byte
  // every 50 ms (as much of the body as the client has), for at most 3 s.
  IppPtr AnswerWhileDripping(test::RawConnection& raw, int* http_status, bool* closing) {
    for (int i = 0; i < 60; ++i) {
      SendQuietly(raw.fd(), GetParam().chunked ? test::Chunk("x") : "x");
      if (std::optional<test::RawResponse> answer = raw.Read(false, 50)) {
        *http_status = answer->status;
        *closing = answer->Header("connection") == "close";
        return test::DecodeIpp(answer->body);
      }
    }
    return nullptr;
  }
};

// An upload has one time limit for the whole document: a client that keeps
// sending a byte now and then, never slow enough for the per-read limit,
// loses its job when it passes and the printer is free again.
TEST_P(DocumentUpload, DrippingDocumentRunsOutOfTime) {
  test::RawConnection raw(port_);
  ASSERT_NO_FATAL_FAILURE(StartUpload(raw));
  auto start = std::chrono::steady_clock::now();
  int http_status = 0;
  bool closing = false;
  IppPtr answer = AnswerWhileDripping(raw, &http_status, &closing);
  ASSERT_TRUE(answer) << "no answer while the document dripped in";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(http_status, 200);
  EXPECT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_ERROR_TIMEOUT);
  EXPECT_EQ(test::StatusMessage(answer.get()), kTimedOut);
  EXPECT_TRUE(closing) << "the rest of the body is not read";
  EXPECT_EQ(JobState(1), IPP_JSTATE_ABORTED);
  EXPECT_TRUE(SpoolFiles().empty());
  ExpectNextJobPrints(2);
}

// Cancel-Job ends an upload that has stalled: the request that brought the
// document is answered at once with the job canceled, nothing is kept, and
// the printer takes the next job.
TEST_P(DocumentUpload, CancelEndsTheUpload) {
  DocumentTimeoutMs = 60000;
  test::RawConnection raw(port_);
  ASSERT_NO_FATAL_FAILURE(StartUpload(raw));
  IppPtr canceled = Send(JobRequest(IPP_OP_CANCEL_JOB, 1));
  ASSERT_TRUE(canceled);
  EXPECT_EQ(ippGetStatusCode(canceled.get()), IPP_STATUS_OK);
  std::optional<test::RawResponse> answer = raw.Read(false, 3000);
  ASSERT_TRUE(answer) << "the upload went on after the cancel";
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->Header("connection"), "close");
  IppPtr ipp = test::DecodeIpp(answer->body);
  ASSERT_TRUE(ipp);
  EXPECT_EQ(ippGetStatusCode(ipp.get()), IPP_STATUS_OK);
  EXPECT_EQ(IntegerOf(ipp.get(), "job-state"), IPP_JSTATE_CANCELED);
  EXPECT_EQ(TextOf(ipp.get(), "job-state-reasons"), "job-canceled-by-user");
  EXPECT_EQ(JobState(1), IPP_JSTATE_CANCELED);
  EXPECT_TRUE(SpoolFiles().empty());
  ExpectNextJobPrints(2);
}

INSTANTIATE_TEST_SUITE_P(Uploads, DocumentUpload, ::testing::ValuesIn(kUploads),
                         [](const auto& info) { return std::string(info.param.title); });

// Cancel-Job ends a fetch under way, for Print-URI and for Send-URI.
TEST_F(DocumentLimits, CancelEndsAFetch) {
  DocumentTimeoutMs = 60000;
  test::TinyHttpServer web;
  web.AddDripping("/drip.pdf");
  int id = 0;
  for (bool send_uri : {false, true}) {
    ++id;
    HttpPtr http = test::ConnectIppWithin(port_, 5);
    if (send_uri) {
      IppPtr created = test::DoIpp(http.get(), PdfRequest(IPP_OP_CREATE_JOB, port_));
      ASSERT_EQ(IntegerOf(created.get(), "job-id"), id);
    }
    std::future<IppPtr> fetch = std::async(std::launch::async, [&] {
      return test::DoIpp(http.get(), UriRequest(send_uri ? IPP_OP_SEND_URI : IPP_OP_PRINT_URI,
                                                web.Uri("/drip.pdf"), send_uri ? id : 0));
    });
    ASSERT_TRUE(WaitUntilIncoming(id)) << send_uri;
    EXPECT_EQ(ippGetStatusCode(Send(JobRequest(IPP_OP_CANCEL_JOB, id)).get()), IPP_STATUS_OK);
    IppPtr response = fetch.get();
    ASSERT_TRUE(response) << "the fetch went on after the cancel";
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK) << send_uri;
    EXPECT_EQ(IntegerOf(response.get(), "job-state"), IPP_JSTATE_CANCELED) << send_uri;
    EXPECT_EQ(JobState(id), IPP_JSTATE_CANCELED) << send_uri;
    EXPECT_TRUE(SpoolFiles().empty()) << send_uri;
  }
  ExpectNextJobPrints(id + 1);
}

}  // namespace
}  // namespace quillpost
