// Job submission through libcups' client API: Print-Job with a streamed and
// a gzip-compressed body, Create-Job with Send-Document, Print-URI and
// Send-URI against "file" and "http" URIs, and every refusal.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "job_fixture.h"
#include "printer.h"

namespace quillpost {
namespace {

using test::IntegerOf;
using test::TextOf;

// A document auto-typing recognises, big enough to take many pieces.
std::string PdfDocument(size_t size = 100000) {
  // The header is 9 bytes, so a size of 9 or less returns the header alone. Any larger size is met
  // exactly, because the loop adds one byte at a time: PdfDocument(100) is the header and 91
  // letters. The letters repeat from a to z, so equal sizes give equal documents and the text
  // compresses well.
  std::string doc = "%PDF-1.4\n";
  for (size_t i = 0; doc.size() < size; ++i) doc += static_cast<char>('a' + i % 26);
  return doc;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own running server
// and an empty job list. That is why the tests can name their first job by the literal id 1 and
// the spool file by a fixed name.
class JobSubmission : public test::JobServer {
 protected:
  // This override replaces the base set-up, so it has to call it, and before Serve(). Settings
  // changed in a test body come after the server has been started.
  void SetUp() override {
    JobServer::SetUp();
    Serve();
  }
};

// Follows one job from the request through the answer and the spool file to the server's own
// record of it. The format is sent as application/octet-stream, so the PDF type found at the end
// can only come from the data.
TEST_F(JobSubmission, PrintJobStreamsTheDocumentIntoTheSpool) {
  std::string doc = PdfDocument();
  IppPtr request = Request(IPP_OP_PRINT_JOB);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "application/octet-stream");
  IppPtr response = Send(std::move(request), doc);
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK) << test::StatusMessage(response.get());
  EXPECT_EQ(IntegerOf(response.get(), "job-id"), 1);
  EXPECT_EQ(TextOf(response.get(), "job-uri"), printer_->printer_uri + "/1");
  EXPECT_TRUE(ippFindAttribute(response.get(), "job-state-message", IPP_TAG_TEXT));

  // The answer to Print-Job may arrive before the job is finished, so the spool file and the final
  // state are looked at only after this wait.
  EXPECT_EQ(WaitForJob(1), IPP_JSTATE_COMPLETED);
  // The name is made of the job id, the job name and an extension for the format. No job-name was
  // sent, hence "untitled", and ".pdf" follows from the detected type.
  EXPECT_EQ(SpoolFiles(), std::vector<std::string>{"1-untitled.pdf"});
  EXPECT_EQ(test::ReadFile(spool_dir_ + "/1-untitled.pdf"), doc);
  // The lock is held to the end of the test because `job` points into the printer's own data,
  // which server threads also use.
  std::shared_lock guard(printer_->lock);
  Job* job = JobById(1);
  EXPECT_EQ(job->format, "application/pdf");
  EXPECT_TRUE(
      ippFindAttribute(job->attributes.get(), "document-format-detected", IPP_TAG_MIMETYPE));
  EXPECT_EQ(printer_->active_job, nullptr);
  EXPECT_EQ(printer_->state.load(), IPP_PSTATE_IDLE);
}

// The body is packed by the gzip program instead of the test helper, and the spool file must equal
// the document as it was before packing.
TEST_F(JobSubmission, GzipCompressedPrintJobIsStoredDecompressed) {
  std::string doc = PdfDocument(50000);
  test::RunOptions gzip;
  gzip.stdin_data = doc;
  // With -c, gzip writes the packed data to standard output, so it comes back in `packed.out` and
  // no file is made.
  test::RunResult packed = test::RunProcess({"/bin/gzip", "-c"}, gzip);
  ASSERT_EQ(packed.exit_status, 0);

  // The connection is opened here and passed to both Send calls, so the second request travels
  // over the one that carried the compressed body.
  HttpPtr http = test::ConnectIpp(port_);
  IppPtr request = Request(IPP_OP_PRINT_JOB);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "compression", nullptr, "gzip");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "application/pdf");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Packed");
  IppPtr response = Send(std::move(request), packed.out, http.get());
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK) << test::StatusMessage(response.get());
  EXPECT_EQ(WaitForJob(1), IPP_JSTATE_COMPLETED);
  // The job name "Packed" appears in lower case in the file name. Comparing with `doc`, not
  // `packed.out`, is what proves the decompression.
  EXPECT_EQ(test::ReadFile(spool_dir_ + "/1-packed.pdf"), doc);

  // The connection carries the next request as usual.
  IppPtr next = Send(JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, 1), "", http.get());
  ASSERT_TRUE(next);
  EXPECT_EQ(ippGetStatusCode(next.get()), IPP_STATUS_OK);
  EXPECT_EQ(IntegerOf(next.get(), "job-state"), IPP_JSTATE_COMPLETED);
}

// A job made without a document is held with the reason job-data-insufficient until Send-Document
// brings the data, and then it runs like any other.
TEST_F(JobSubmission, CreateJobThenSendDocument) {
  IppPtr created = Send(Request(IPP_OP_CREATE_JOB));
  ASSERT_TRUE(created);
  ASSERT_EQ(ippGetStatusCode(created.get()), IPP_STATUS_OK);
  EXPECT_EQ(IntegerOf(created.get(), "job-state"), IPP_JSTATE_HELD);
  EXPECT_EQ(TextOf(created.get(), "job-state-message"), "Job created.");
  EXPECT_EQ(TextOf(created.get(), "job-state-reasons"), "job-data-insufficient");

  // The held job blocks new ones.
  EXPECT_EQ(ippGetStatusCode(Send(Request(IPP_OP_CREATE_JOB)).get()), IPP_STATUS_ERROR_BUSY);

  // No document-format is sent with this body, so the server has to recognise PWG raster from the
  // leading "RAS2". The ".pwg" extension checked below shows that it did.
  std::string doc = "RAS2" + std::string(20000, '\x01');
  IppPtr send = JobRequest(IPP_OP_SEND_DOCUMENT, 1);
  ippAddBoolean(send.get(), IPP_TAG_OPERATION, "last-document", 1);
  // The document name is kept as the job attribute document-name-supplied, but it does not name
  // the spool file, which stays "1-untitled.pwg".
  ippAddString(send.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, "scan");
  IppPtr sent = Send(std::move(send), doc);
  ASSERT_TRUE(sent);
  EXPECT_EQ(ippGetStatusCode(sent.get()), IPP_STATUS_OK) << test::StatusMessage(sent.get());
  EXPECT_EQ(WaitForJob(1), IPP_JSTATE_COMPLETED);
  EXPECT_EQ(test::ReadFile(spool_dir_ + "/1-untitled.pwg"), doc);
  std::shared_lock guard(printer_->lock);
  EXPECT_TRUE(
      ippFindAttribute(JobById(1)->attributes.get(), "document-name-supplied", IPP_TAG_NAME));
}

// One real job serves all the cases: each row forces that job into the state it needs and then
// sends a document to the row's own job id. The first row asks for job 9, which does not exist, so
// there the state of job 1 does not matter.
TEST_F(JobSubmission, SendDocumentRefusals) {
  ASSERT_EQ(ippGetStatusCode(Send(Request(IPP_OP_CREATE_JOB)).get()), IPP_STATUS_OK);
  struct Case {
    const char* label;
    int job_id;
    int last_document;  // -1: absent; 2: in the job group
    const char* spool_path;
    int state;
    ipp_status_t status;
    const char* message;
  };
  for (const Case& c : {
           Case{"no job", 9, 1, "", IPP_JSTATE_HELD, IPP_STATUS_ERROR_NOT_FOUND,
                "Job does not exist."},
           Case{"processing", 1, 1, "", IPP_JSTATE_PROCESSING, IPP_STATUS_ERROR_NOT_POSSIBLE,
                "Job is not in a pending state."},
           Case{"finished", 1, 1, "", IPP_JSTATE_COMPLETED, IPP_STATUS_ERROR_NOT_POSSIBLE,
                "Job is not in a pending state."},
           Case{"has document", 1, 1, "/nonexistent/x", IPP_JSTATE_HELD,
                IPP_STATUS_ERROR_MULTIPLE_JOBS_NOT_SUPPORTED,
                "Multiple document jobs are not supported."},
           Case{"no last-document", 1, -1, "", IPP_JSTATE_HELD, IPP_STATUS_ERROR_BAD_REQUEST,
                "Missing required last-document attribute."},
           Case{"last-document in job group", 1, 2, "", IPP_JSTATE_HELD,
                IPP_STATUS_ERROR_BAD_REQUEST,
                "The last-document attribute is not in the operation group."},
           Case{"last-document false", 1, 0, "", IPP_JSTATE_HELD,
                IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "Unsupported last-document boolean value."},
       }) {
    {
      // Server threads use these fields too, so they are written under the exclusive lock. The
      // inner block releases it before Send, which waits for an answer: a server thread needing
      // the lock could otherwise not go on, and the test would hang.
      std::unique_lock guard(printer_->lock);
      JobById(1)->state = c.state;
      JobById(1)->spool_path = c.spool_path;
      // The flag has to agree with the path. An empty path means no document yet, while
      // "/nonexistent/x" makes the job look as if it already had one; that file is not meant to
      // exist.
      JobById(1)->has_document = *c.spool_path != '\0';
    }
    IppPtr send = JobRequest(IPP_OP_SEND_DOCUMENT, c.job_id);
    // With -1 nothing is added. 0 and 1 add false and true to the operation group, and 2 adds true
    // to the job group, so in that row only the group is wrong and not the value.
    if (c.last_document >= 0)
      ippAddBoolean(send.get(), c.last_document == 2 ? IPP_TAG_JOB : IPP_TAG_OPERATION,
                    "last-document", c.last_document != 0);
    IppPtr response = Send(std::move(send), "%PDF-1.4 refused\n");
    ASSERT_TRUE(response) << c.label;
    EXPECT_EQ(ippGetStatusCode(response.get()), c.status) << c.label;
    EXPECT_EQ(test::StatusMessage(response.get()), c.message) << c.label;
  }
  // Takes the job out of the held state the last row left it in and gives it an end state without
  // a file. The lock is released before the spool directory is listed.
  std::unique_lock guard(printer_->lock);
  JobById(1)->spool_path.clear();
  JobById(1)->state = IPP_JSTATE_CANCELED;
  guard.unlock();
  EXPECT_TRUE(SpoolFiles().empty());
}

// These requests are refused before any job exists, so neither a job record nor a spool file may
// remain. This differs from Print-URI, where a failed fetch leaves an aborted job behind.
TEST_F(JobSubmission, RefusalsCreateNothing) {
  struct Case {
    const char* label;
    ipp_op_t op;
    const char* format;  // null: none
    std::string body;
    ipp_status_t status;
    const char* message;
  };
  // The two octet-stream rows fail for different reasons. Print-Job has data to look at but "plain
  // words" matches no known type, while Validate-Job carries no data and so has nothing to type.
  for (const Case& c : {
           Case{"empty print", IPP_OP_PRINT_JOB, "application/pdf", "",
                IPP_STATUS_ERROR_BAD_REQUEST, "No file in request."},
           Case{"untypable octet-stream", IPP_OP_PRINT_JOB, "application/octet-stream",
                "plain words", IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                "Unsupported document-format mimeMediaType value."},
           Case{"validate octet-stream", IPP_OP_VALIDATE_JOB, "application/octet-stream", "",
                IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                "Cannot validate an untyped document; send its own document-format."},
           Case{"unsupported format", IPP_OP_PRINT_JOB, "image/jpeg", "\xFF\xD8\xFF\xE0",
                IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                "Unsupported document-format mimeMediaType value."},
           Case{"create with data", IPP_OP_CREATE_JOB, nullptr, "%PDF-1.4 extra",
                IPP_STATUS_ERROR_BAD_REQUEST, "Unexpected document data following request."},
       }) {
    IppPtr request = Request(c.op);
    if (c.format)
      ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   c.format);
    IppPtr response = Send(std::move(request), c.body);
    ASSERT_TRUE(response) << c.label;
    EXPECT_EQ(ippGetStatusCode(response.get()), c.status) << c.label;
    EXPECT_EQ(test::StatusMessage(response.get()), c.message) << c.label;
  }
  // An empty list is stricter than finding no active job: an aborted job would still be listed
  // here and fail the test.
  std::shared_lock guard(printer_->lock);
  EXPECT_TRUE(printer_->jobs.empty());
  guard.unlock();
  EXPECT_TRUE(SpoolFiles().empty());
}

// A job that was only created, with no document yet, is enough to make the printer busy for all
// three operations that make jobs.
TEST_F(JobSubmission, BusyPrinterRefusesNewJobs) {
  ASSERT_EQ(ippGetStatusCode(Send(Request(IPP_OP_CREATE_JOB)).get()), IPP_STATUS_OK);
  for (ipp_op_t op : {IPP_OP_PRINT_JOB, IPP_OP_PRINT_URI, IPP_OP_CREATE_JOB}) {
    IppPtr request = Request(op);
    // The URI goes into every request, so that Print-URI is complete and can be refused only for
    // the busy printer, not for a missing document-uri.
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "document-uri", nullptr,
                 "file:///etc/hostname");
    // Only Print-Job gets a body. Create-Job has a refusal of its own for document data, which
    // would blur what is tested here.
    IppPtr response = Send(std::move(request), op == IPP_OP_PRINT_JOB ? PdfDocument(100) : "");
    ASSERT_TRUE(response);
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_ERROR_BUSY) << ippOpString(op);
    EXPECT_EQ(test::StatusMessage(response.get()), "Currently printing another job.");
  }
}

// Validate-Job checks attributes without making a job. The plain request passes with an empty
// status message, and the one asking for 1000 copies is refused for its value.
TEST_F(JobSubmission, ValidateJobCreatesNothing) {
  IppPtr ok = Send(Request(IPP_OP_VALIDATE_JOB));
  EXPECT_EQ(ippGetStatusCode(ok.get()), IPP_STATUS_OK);
  EXPECT_EQ(test::StatusMessage(ok.get()), "");
  IppPtr bad = Request(IPP_OP_VALIDATE_JOB);
  ippAddInteger(bad.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 1000);
  EXPECT_EQ(ippGetStatusCode(Send(std::move(bad)).get()), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
  std::shared_lock guard(printer_->lock);
  EXPECT_TRUE(printer_->jobs.empty());
}

// Unlike a refused Print-Job, each Print-URI here makes a job even when the document cannot be
// fetched, and that job ends as aborted. The rows therefore use ids 1 to 7 in order, and adding or
// moving a row changes the file names expected after the loop.
TEST_F(JobSubmission, PrintUriFromFileAndHttp) {
  std::string doc = PdfDocument(30000);
  std::string source_dir = test::MakeTempDir("qp-source");
  test::WriteFile(source_dir + "/doc.pdf", doc);
  test::TinyHttpServer web;
  web.Add("/doc.pdf", doc);
  std::string web_base = "http://127.0.0.1:" + std::to_string(web.port());

  struct Case {
    std::string uri;
    const char* format;
    ipp_status_t status;
    std::string message;
    int state;
  };
  int id = 0;
  // The two fetches that work come first, so their files are 1 and 2. The rest fail at different
  // steps: a 404 answer, a missing file, a directory in place of a file, a scheme that is not
  // supported, and a port where no listener is expected.
  for (const Case& c : {
           Case{"file://" + source_dir + "/doc.pdf", "application/pdf", IPP_STATUS_OK, "",
                IPP_JSTATE_COMPLETED},
           Case{web_base + "/doc.pdf", "application/pdf", IPP_STATUS_OK, "", IPP_JSTATE_COMPLETED},
           Case{web_base + "/missing.pdf", "application/pdf", IPP_STATUS_ERROR_DOCUMENT_ACCESS,
                "Unable to GET URI: Not Found", IPP_JSTATE_ABORTED},
           Case{"file://" + source_dir + "/missing.pdf", "application/pdf",
                IPP_STATUS_ERROR_DOCUMENT_ACCESS, "Unable to access URI: No such file or directory",
                IPP_JSTATE_ABORTED},
           Case{"file://" + source_dir, "application/pdf", IPP_STATUS_ERROR_DOCUMENT_ACCESS,
                "Unable to access URI: Is a directory", IPP_JSTATE_ABORTED},
           Case{"https://127.0.0.1/doc.pdf", "application/pdf", IPP_STATUS_ERROR_URI_SCHEME,
                "URI scheme \"https\" not supported.", IPP_JSTATE_ABORTED},
           Case{"http://127.0.0.1:1/doc.pdf", "application/pdf", IPP_STATUS_ERROR_DOCUMENT_ACCESS,
                "Unable to connect to 127.0.0.1: ", IPP_JSTATE_ABORTED},
       }) {
    IppPtr request = Request(IPP_OP_PRINT_URI);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "document-uri", nullptr,
                 c.uri.c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 c.format);
    // This call returns only when the job has reached its end state, so no WaitForJob is needed
    // and the printer is free again for the next row.
    IppPtr response = Send(std::move(request));
    ++id;
    ASSERT_TRUE(response) << c.uri;
    EXPECT_EQ(ippGetStatusCode(response.get()), c.status) << c.uri;
    // libcups words the connect failure; only the start is ours.
    EXPECT_EQ(test::StatusMessage(response.get()).substr(0, c.message.size()), c.message) << c.uri;
    // An expected message ending in a space is only a prefix, as in the connect failure; every
    // other one must match in full. The test for empty comes first because back() must not be
    // called on an empty string. It also makes the successful rows check that there is no message,
    // which the prefix comparison cannot do.
    if (c.message.empty() || c.message.back() != ' ') {
      EXPECT_EQ(test::StatusMessage(response.get()), c.message) << c.uri;
    }
    // The answer comes after processing, with the final state.
    EXPECT_EQ(IntegerOf(response.get(), "job-state"), c.state) << c.uri;
    EXPECT_EQ(IntegerOf(response.get(), "job-id"), id) << c.uri;
    EXPECT_FALSE(ippFindAttribute(response.get(), "job-state-message", IPP_TAG_ZERO)) << c.uri;
  }
  // Only the two successful jobs leave a file; the five aborted ones leave none. The outer
  // parentheses are needed because the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(SpoolFiles(), (std::vector<std::string>{"1-untitled.pdf", "2-untitled.pdf"}));
  EXPECT_EQ(test::ReadFile(spool_dir_ + "/2-untitled.pdf"), doc);
  test::RemoveTree(source_dir);
}

// Neither none nor two values of document-uri is accepted. The refusal without a URI still carries
// a job-state, aborted, so a job was made for it.
TEST_F(JobSubmission, PrintUriNeedsOneDocumentUri) {
  IppPtr none = Request(IPP_OP_PRINT_URI);
  IppPtr response = Send(std::move(none));
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(test::StatusMessage(response.get()), "Missing document-uri.");
  EXPECT_EQ(IntegerOf(response.get(), "job-state"), IPP_JSTATE_ABORTED);

  IppPtr two = Request(IPP_OP_PRINT_URI);
  const char* uris[] = {"file:///etc/hostname", "file:///etc/hosts"};
  ippAddStrings(two.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "document-uri", 2, nullptr, uris);
  response = Send(std::move(two));
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(test::StatusMessage(response.get()), "Too many document-uri values.");
}

// Send-URI fills a job made earlier and, like Print-URI, answers once the job is done, so the
// state in the answer is already the final one. The host is given here as "localhost", so it has
// to be resolved first.
TEST_F(JobSubmission, CreateJobThenSendUri) {
  std::string doc = PdfDocument(5000);
  test::TinyHttpServer web;
  web.Add("/d", doc);
  ASSERT_EQ(ippGetStatusCode(Send(Request(IPP_OP_CREATE_JOB)).get()), IPP_STATUS_OK);
  IppPtr send = JobRequest(IPP_OP_SEND_URI, 1);
  ippAddBoolean(send.get(), IPP_TAG_OPERATION, "last-document", 1);
  ippAddString(send.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "application/pdf");
  std::string uri = "http://localhost:" + std::to_string(web.port()) + "/d";
  ippAddString(send.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "document-uri", nullptr, uri.c_str());
  IppPtr response = Send(std::move(send));
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK) << test::StatusMessage(response.get());
  EXPECT_EQ(IntegerOf(response.get(), "job-state"), IPP_JSTATE_COMPLETED);
  EXPECT_EQ(test::ReadFile(spool_dir_ + "/1-untitled.pdf"), doc);
}

// A client that hangs up in the middle of its document, with the body's
// length announced or sent in chunks: the document is not complete until the
// announced length, or the last chunk, has arrived.
class ClientGoneMidDocument : public JobSubmission, public ::testing::WithParamInterface<bool> {};

// Sends the IPP message and half of the document over a raw socket, waits until the server has
// made the job, then hangs up. Waiting matters: if the connection closed sooner, there might be no
// job yet to be aborted.
TEST_P(ClientGoneMidDocument, LeavesNoFileAndAbortsTheJob) {
  bool chunked = GetParam();
  std::string doc = PdfDocument(20000);
  IppPtr request = Request(IPP_OP_PRINT_JOB);
  std::string ipp = test::EncodeIpp(request.get());
  // The optional lets the test close the connection at a chosen moment, since reset() destroys the
  // object in the middle of the test.
  std::optional<test::RawConnection> raw(std::in_place, port_);
  ASSERT_TRUE(raw->connected());
  std::string head =
      "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n";
  std::string part = ipp + doc.substr(0, 10000);
  // The chunk itself is complete, with its size in hexadecimal and its closing line break, but the
  // zero-length chunk that ends a body never follows. Only that absence tells the server that the
  // document is cut short.
  if (chunked) {
    char size[32];
    snprintf(size, sizeof(size), "%zx\r\n", part.size());
    raw->Send(head + "Transfer-Encoding: chunked\r\n\r\n" + size + part + "\r\n");
  } else {
    // The announced length counts all 20000 bytes of the document while `part` holds 10000 of
    // them, so the server is left waiting for the other half.
    raw->Send(head + "Content-Length: " + std::to_string(ipp.size() + doc.size()) + "\r\n\r\n" +
              part);
  }
  // JobState gives 0 as long as there is no such job. The loop polls every 10 ms, up to 300 times,
  // so it gives up after about three seconds and the assertion below reports it.
  for (int i = 0; i < 300 && JobState(1) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(JobState(1), IPP_JSTATE_HELD) << "the document is arriving";
  raw.reset();
  EXPECT_EQ(WaitForJob(1), IPP_JSTATE_ABORTED);
  EXPECT_TRUE(SpoolFiles().empty());
}

// Bool() runs the test with false and with true, and the function gives each run a readable name
// in place of an index.
INSTANTIATE_TEST_SUITE_P(Bodies, ClientGoneMidDocument, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Chunked" : "ContentLength");
});

// One row of the table at the end of the file. `title` becomes part of the test's name, so it must
// be unique and hold only letters and digits. `damage` gets the compressed body by value and
// returns what is really sent.
struct CompressedCase {
  const char* title;
  bool gzip;
  const char* format;  // "document-format", or null for none (typed from the data)
  size_t size;         // of the document
  std::string (*damage)(std::string compressed);
  int status;
  int final_state;  // 0: no job made
};

// GoogleTest finds this function by its name and the namespace of its argument. Without it a
// failing case would be printed as the raw bytes of the struct.
void PrintTo(const CompressedCase& c, std::ostream* os) { *os << c.title; }

class CompressedDocument : public JobSubmission,
                           public ::testing::WithParamInterface<CompressedCase> {};

// Each row compresses a document, damages the result and prints it. The outcome is all or nothing:
// either the spool holds the exact document or it holds no file at all.
TEST_P(CompressedDocument, StoredWholeOrRefused) {
  const CompressedCase& c = GetParam();
  std::string doc = PdfDocument(c.size);
  std::string body = c.damage(test::Compress(doc, c.gzip));
  IppPtr request = Request(IPP_OP_PRINT_JOB);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "compression", nullptr,
               c.gzip ? "gzip" : "deflate");
  if (c.format)
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 c.format);
  HttpPtr http = test::ConnectIpp(port_);
  IppPtr response = Send(std::move(request), body, http.get());
  ASSERT_TRUE(response) << cupsLastErrorString();
  EXPECT_EQ(ippGetStatusCode(response.get()), c.status) << test::StatusMessage(response.get());
  // State 0 stands for a refusal before any job was made, so there is nothing to wait for.
  // Otherwise the job exists and the test waits for its end, which may be completed or aborted.
  if (c.final_state == 0) {
    EXPECT_EQ(JobState(1), 0);
  } else {
    EXPECT_EQ(WaitForJob(1), c.final_state);
  }
  if (c.final_state == IPP_JSTATE_COMPLETED)
    EXPECT_EQ(test::ReadFile(spool_dir_ + "/1-untitled.pdf"), doc);
  else
    EXPECT_TRUE(SpoolFiles().empty());

  // The connection carries the next request.
  IppPtr next = Send(Request(IPP_OP_GET_JOBS), "", http.get());
  ASSERT_TRUE(next);
  EXPECT_EQ(ippGetStatusCode(next.get()), IPP_STATUS_OK);
}

std::string Whole(std::string compressed) { return compressed; }
std::string FirstHalf(std::string compressed) {
  return compressed.substr(0, compressed.size() / 2);
}
// A gzip stream ends in 8 bytes of checksum and length. Cutting 6 leaves the compressed data whole
// but the trailer incomplete, so the document could be unpacked in full and must still be refused.
std::string WithoutTrailer(std::string compressed) {
  return compressed.substr(0, compressed.size() - 6);
}
// Flips bits in 16 bytes from the middle on, leaving the length and the header as they were. XOR
// with a value other than zero changes each of those bytes. The input needs at least 31 bytes, or
// the loop would run past its end.
std::string Scrambled(std::string compressed) {
  for (size_t i = compressed.size() / 2; i < compressed.size() / 2 + 16; ++i) compressed[i] ^= 0x5A;
  return compressed;
}
// Replaces the first of the two bytes that mark a gzip stream, so decoding fails at the very
// start.
std::string BadHeader(std::string compressed) {
  compressed[0] = 'x';
  return compressed;
}

// The last row differs from the other damaged ones. Its stream fails at the first byte, before a
// job is made, so its state is 0, while damage further in is met when the job already exists and
// aborts it. Both give the same compression error.
INSTANTIATE_TEST_SUITE_P(
    Streams, CompressedDocument,
    ::testing::Values(
        // Small enough to arrive in one piece, typed from its first bytes.
        CompressedCase{"SmallGzipWithoutFormat", true, nullptr, 2000, Whole, IPP_STATUS_OK,
                       IPP_JSTATE_COMPLETED},
        CompressedCase{"SmallDeflateWithoutFormat", false, nullptr, 2000, Whole, IPP_STATUS_OK,
                       IPP_JSTATE_COMPLETED},
        CompressedCase{"LargeDeflate", false, "application/pdf", 300000, Whole, IPP_STATUS_OK,
                       IPP_JSTATE_COMPLETED},
        CompressedCase{"GzipCutShort", true, "application/pdf", 300000, FirstHalf,
                       IPP_STATUS_ERROR_COMPRESSION_ERROR, IPP_JSTATE_ABORTED},
        CompressedCase{"GzipWithoutItsTrailer", true, "application/pdf", 300000, WithoutTrailer,
                       IPP_STATUS_ERROR_COMPRESSION_ERROR, IPP_JSTATE_ABORTED},
        CompressedCase{"DeflateCutShort", false, "application/pdf", 300000, FirstHalf,
                       IPP_STATUS_ERROR_COMPRESSION_ERROR, IPP_JSTATE_ABORTED},
        CompressedCase{"GzipScrambled", true, "application/pdf", 300000, Scrambled,
                       IPP_STATUS_ERROR_COMPRESSION_ERROR, IPP_JSTATE_ABORTED},
        CompressedCase{"GzipBadHeader", true, "application/pdf", 2000, BadHeader,
                       IPP_STATUS_ERROR_COMPRESSION_ERROR, 0}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace quillpost
