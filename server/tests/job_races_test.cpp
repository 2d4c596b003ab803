// Jobs that several threads touch at once: a job retired from the history
// while a request still waits for its body, two documents for one job at
// the same time, and Cancel-Job racing the processing thread. These run
// under ThreadSanitizer too (scripts/test --thread-sanitize).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "job_fixture.h"
#include "printer.h"

namespace quillpost {
namespace {

using test::IntegerOf;

class JobRaces : public test::JobServer {
 protected:
  int CreateJob() {
    IppPtr response = Send(Request(IPP_OP_CREATE_JOB));
    return IntegerOf(response.get(), "job-id");
  }

  // Starts `request` on `raw` as a chunked POST and sends only the IPP
  // message, holding the rest of the body back.
  void StartHeldBack(test::RawConnection& raw, ipp_t* request) {
    raw.Send(
        "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" +
        test::Chunk(test::EncodeIpp(request)));
  }

  // Sends the rest of the body and returns the IPP answer.
  IppPtr Finish(test::RawConnection& raw, const std::string& document) {
    raw.Send((document.empty() ? "" : test::Chunk(document)) + test::Chunk(""));
    std::optional<test::RawResponse> answer = raw.Read(false, 10000);
    if (!answer || answer->status != 200) return nullptr;
    return test::DecodeIpp(answer->body);
  }

  IppPtr SendDocument(int id) {
    IppPtr request = JobRequest(IPP_OP_SEND_DOCUMENT, id);
    ippAddBoolean(request.get(), IPP_TAG_OPERATION, "last-document", 1);
    // Auto-typing makes the server wait for the first bytes of the body.
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/octet-stream");
    return request;
  }
};

TEST_F(JobRaces, JobRetiredWhileARequestWaitsForItsBody) {
  Serve();
  std::string source = spool_dir_ + "/../qp-source-" + std::to_string(getpid()) + ".pdf";
  test::WriteFile(source, "%PDF-1.4 by reference\n");
  struct Case {
    const char* label;
    bool by_uri;
  };
  for (const Case& c : {Case{"Send-Document", false}, Case{"Send-URI", true}}) {
    int id = CreateJob();
    ASSERT_GT(id, 0) << c.label;
    IppPtr request;
    if (c.by_uri) {
      request = JobRequest(IPP_OP_SEND_URI, id);
      ippAddBoolean(request.get(), IPP_TAG_OPERATION, "last-document", 1);
      ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "document-uri", nullptr,
                   ("file://" + source).c_str());
    } else {
      request = SendDocument(id);
    }
    test::RawConnection raw(port_);
    StartHeldBack(raw, request.get());
    WaitUntilServerRead(raw);

    EXPECT_EQ(ippGetStatusCode(Send(JobRequest(IPP_OP_CANCEL_JOB, id)).get()), IPP_STATUS_OK);
    AdvanceClock(61);
    for (int i = 0; i < 500 && JobState(id) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(JobState(id), 0) << c.label << ": retired from the history";

    IppPtr answer = Finish(raw, c.by_uri ? "" : "%PDF-1.4 too late\n");
    ASSERT_TRUE(answer) << c.label;
    EXPECT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_ERROR_NOT_POSSIBLE) << c.label;
    EXPECT_EQ(test::StatusMessage(answer.get()), "Job is not in a pending state.") << c.label;
    EXPECT_TRUE(SpoolFiles().empty()) << c.label;
  }
  unlink(source.c_str());
  // The server goes on serving.
  EXPECT_EQ(ippGetStatusCode(Send(Request(IPP_OP_GET_PRINTER_ATTRIBUTES)).get()), IPP_STATUS_OK);
}

TEST_F(JobRaces, SecondDocumentForTheSameJobIsRefused) {
  settings_.print_command = WriteCommand("count", "echo run >> \"$1.runs\"\ncat \"$1\"\n");
  Serve();
  int id = CreateJob();
  ASSERT_GT(id, 0);
  test::RawConnection first(port_), second(port_);
  StartHeldBack(first, SendDocument(id).get());
  StartHeldBack(second, SendDocument(id).get());
  WaitUntilServerRead(first);
  WaitUntilServerRead(second);

  // Both passed their first checks; the first now gets its document.
  first.Send(test::Chunk("%PDF-1.4 first\n"));
  for (int i = 0; i < 500; ++i) {
    IppPtr attrs = Send(JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, id));
    if (test::TextOf(attrs.get(), "job-state-reasons") == "job-incoming") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  IppPtr refused = Finish(second, "%PDF-1.4 second\n");
  IppPtr accepted = Finish(first, "");
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(refused);
  EXPECT_EQ(ippGetStatusCode(accepted.get()), IPP_STATUS_OK);
  EXPECT_EQ(ippGetStatusCode(refused.get()), IPP_STATUS_ERROR_MULTIPLE_JOBS_NOT_SUPPORTED);
  EXPECT_EQ(test::StatusMessage(refused.get()), "Multiple document jobs are not supported.");
  EXPECT_EQ(WaitForJob(id), IPP_JSTATE_COMPLETED);
  std::string spool = spool_dir_ + "/" + std::to_string(id) + "-untitled.pdf";
  EXPECT_EQ(test::ReadFile(spool), "%PDF-1.4 first\n");
  EXPECT_EQ(test::ReadFile(spool + ".runs"), "run\n") << "the command ran once";
}

TEST_F(JobRaces, ConfirmedCancelHolds) {
  Serve();
  HttpPtr submit = test::ConnectIpp(port_);
  HttpPtr cancel = test::ConnectIpp(port_);
  const std::string document = "%PDF-1.4 race\n";
  int confirmed = 0;
  for (int id = 1; id <= 100; ++id) {
    // The cancel goes out as soon as the document is on its way, so it meets
    // the job while it arrives, once it is stored, or while it prints.
    IppPtr request = Request(IPP_OP_PRINT_JOB);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/pdf");
    ASSERT_EQ(cupsSendRequest(submit.get(), request.get(), "/ipp/print",
                              ippLength(request.get()) + document.size()),
              HTTP_STATUS_CONTINUE);
    ASSERT_EQ(cupsWriteRequestData(submit.get(), document.data(), document.size()),
              HTTP_STATUS_CONTINUE);
    IppPtr canceled = Send(JobRequest(IPP_OP_CANCEL_JOB, id), "", cancel.get());
    IppPtr printed(cupsGetResponse(submit.get(), "/ipp/print"));
    ASSERT_EQ(IntegerOf(printed.get(), "job-id"), id) << test::StatusMessage(printed.get());
    int state = WaitForJob(id);
    if (ippGetStatusCode(canceled.get()) != IPP_STATUS_OK) continue;
    ++confirmed;
    EXPECT_EQ(state, IPP_JSTATE_CANCELED) << "job " << id;
  }
  RecordProperty("confirmed_cancels", confirmed);
}

}  // namespace
}  // namespace quillpost
