// The job state machine as clients drive it: Cancel-Job and Close-Job in
// every state, cancel while the document arrives and while the command
// runs, and Identify-Printer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "client.h"
#include "job_fixture.h"
#include "printer.h"
#include "server_clock.h"

namespace quillpost {
namespace {

using test::IntegerOf;
using test::TextOf;

class JobControl : public test::JobServer {
 protected:
  // A job made directly in `state`.
  int MakeJob(int state) {
    Client client;
    client.printer = printer_.get();
    client.request.reset(ippNewRequest(IPP_OP_CREATE_JOB));
    JobPtr job = create_job(client);
    std::unique_lock guard(printer_->lock);
    job->state = state;
    job->completed_time = state >= IPP_JSTATE_CANCELED ? current_time() : 0;
    return job->id;
  }
};

TEST_F(JobControl, CancelAndCloseInEveryState) {
  Serve();
  struct Case {
    int state;
    ipp_status_t cancel_status;
    const char* cancel_message;  // %d is the job id
    int after_cancel;
    ipp_status_t close_status;
    const char* close_message;
  };
  for (const Case& c : {
           Case{IPP_JSTATE_PENDING, IPP_STATUS_OK, "", IPP_JSTATE_CANCELED, IPP_STATUS_OK, ""},
           Case{IPP_JSTATE_HELD, IPP_STATUS_OK, "", IPP_JSTATE_CANCELED, IPP_STATUS_OK, ""},
           Case{IPP_JSTATE_STOPPED, IPP_STATUS_OK, "", IPP_JSTATE_CANCELED,
                IPP_STATUS_ERROR_NOT_POSSIBLE, "Job #%d is already closed."},
           Case{IPP_JSTATE_CANCELED, IPP_STATUS_ERROR_NOT_POSSIBLE,
                "Job #%d is already canceled - can't cancel.", IPP_JSTATE_CANCELED,
                IPP_STATUS_ERROR_NOT_POSSIBLE, "Job #%d is canceled - can't close."},
           Case{IPP_JSTATE_ABORTED, IPP_STATUS_ERROR_NOT_POSSIBLE,
                "Job #%d is already aborted - can't cancel.", IPP_JSTATE_ABORTED,
                IPP_STATUS_ERROR_NOT_POSSIBLE, "Job #%d is aborted - can't close."},
           Case{IPP_JSTATE_COMPLETED, IPP_STATUS_ERROR_NOT_POSSIBLE,
                "Job #%d is already completed - can't cancel.", IPP_JSTATE_COMPLETED,
                IPP_STATUS_ERROR_NOT_POSSIBLE, "Job #%d is completed - can't close."},
       }) {
    int id = MakeJob(c.state);
    // The table's messages have "%d" where the job id goes.
    auto expected = [id](std::string message) {
      if (size_t at = message.find("%d"); at != std::string::npos)
        message.replace(at, 2, std::to_string(id));
      return message;
    };
    IppPtr closed = Send(JobRequest(IPP_OP_CLOSE_JOB, id));
    EXPECT_EQ(ippGetStatusCode(closed.get()), c.close_status) << c.state;
    EXPECT_EQ(test::StatusMessage(closed.get()), expected(c.close_message));
    EXPECT_EQ(JobState(id), c.state) << "Close-Job changes nothing";

    IppPtr canceled = Send(JobRequest(IPP_OP_CANCEL_JOB, id));
    EXPECT_EQ(ippGetStatusCode(canceled.get()), c.cancel_status) << c.state;
    EXPECT_EQ(test::StatusMessage(canceled.get()), expected(c.cancel_message));
    EXPECT_EQ(JobState(id), c.after_cancel);
  }
  for (ipp_op_t op : {IPP_OP_CANCEL_JOB, IPP_OP_CLOSE_JOB}) {
    IppPtr missing = Send(JobRequest(op, 99));
    EXPECT_EQ(ippGetStatusCode(missing.get()), IPP_STATUS_ERROR_NOT_FOUND);
    EXPECT_EQ(test::StatusMessage(missing.get()), "Job does not exist.");
  }
}

TEST_F(JobControl, CancelWhileProcessingEndsCanceledAfterTheCommand) {
  settings_.print_command =
      WriteCommand("wait", "while [ ! -e \"$1.go\" ]; do sleep 0.02; done\ncat \"$1\"\n");
  Serve();
  IppPtr request = Request(IPP_OP_PRINT_JOB);
  IppPtr response = Send(std::move(request), "%PDF-1.4 wait for me\n");
  ASSERT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
  ASSERT_EQ(WaitForJob(1, IPP_JSTATE_PROCESSING), IPP_JSTATE_PROCESSING);

  EXPECT_EQ(ippGetStatusCode(Send(JobRequest(IPP_OP_CANCEL_JOB, 1)).get()), IPP_STATUS_OK);
  IppPtr attrs = Send(JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, 1));
  EXPECT_EQ(IntegerOf(attrs.get(), "job-state"), IPP_JSTATE_PROCESSING);
  EXPECT_EQ(TextOf(attrs.get(), "job-state-message"), "Job canceling.");
  EXPECT_EQ(TextOf(attrs.get(), "job-state-reasons"), "processing-to-stop-point");
  IppPtr closed = Send(JobRequest(IPP_OP_CLOSE_JOB, 1));
  EXPECT_EQ(test::StatusMessage(closed.get()), "Job #1 is already closed.");

  test::WriteFile(spool_dir_ + "/1-untitled.pdf.go", "");
  EXPECT_EQ(WaitForJob(1), IPP_JSTATE_CANCELED);
  EXPECT_EQ(test::ReadFile(spool_dir_ + "/1-untitled.prn"), "%PDF-1.4 wait for me\n");
}

TEST_F(JobControl, CancelWhileTheDocumentArrives) {
  settings_.print_command = WriteCommand("ran", "touch \"$1.ran\"\n");
  Serve();
  IppPtr request = Request(IPP_OP_PRINT_JOB);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "application/pdf");
  std::string ipp = test::EncodeIpp(request.get());
  std::string doc = "%PDF-1.4 " + std::string(30000, 'd');
  test::RawConnection raw(port_);
  raw.Send(
      "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
      "Content-Length: " +
      std::to_string(ipp.size() + doc.size()) + "\r\n\r\n" + ipp + doc.substr(0, 10000));
  for (int i = 0; i < 300 && JobState(1) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  IppPtr incoming = Send(JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, 1));
  EXPECT_EQ(TextOf(incoming.get(), "job-state-reasons"), "job-incoming");

  EXPECT_EQ(ippGetStatusCode(Send(JobRequest(IPP_OP_CANCEL_JOB, 1)).get()), IPP_STATUS_OK);
  EXPECT_EQ(JobState(1), IPP_JSTATE_HELD) << "still receiving";
  raw.Send(doc.substr(10000));
  std::optional<test::RawResponse> answer = raw.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(WaitForJob(1), IPP_JSTATE_CANCELED);
  EXPECT_EQ(test::ReadFile(spool_dir_ + "/1-untitled.pdf"), doc) << "stored whole";
  struct stat info;
  EXPECT_NE(stat((spool_dir_ + "/1-untitled.pdf.ran").c_str(), &info), 0)
      << "a confirmed cancel keeps the command from running";
}

TEST_F(JobControl, JobWithoutDocumentIsAbortedAfterTheTimeOut) {
  Serve();
  FreezeClock();
  IppPtr created = Send(Request(IPP_OP_CREATE_JOB));
  ASSERT_EQ(IntegerOf(created.get(), "job-id"), 1);
  IppPtr printer = Send(Request(IPP_OP_GET_PRINTER_ATTRIBUTES));
  EXPECT_EQ(IntegerOf(printer.get(), "multiple-operation-time-out"), 60);

  auto print = [this] {
    IppPtr request = Request(IPP_OP_PRINT_JOB);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/pdf");
    return Send(std::move(request), "%PDF-1.4 next\n");
  };
  AdvanceClock(60);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a few loop passes
  EXPECT_EQ(JobState(1), IPP_JSTATE_HELD) << "60 seconds are allowed";
  EXPECT_EQ(ippGetStatusCode(print().get()), IPP_STATUS_ERROR_BUSY);

  AdvanceClock(1);
  EXPECT_EQ(WaitForJob(1, IPP_JSTATE_ABORTED), IPP_JSTATE_ABORTED);
  IppPtr attrs = Send(JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, 1));
  EXPECT_EQ(TextOf(attrs.get(), "job-state-reasons"), "aborted-by-system");
  IppPtr next = print();
  EXPECT_EQ(ippGetStatusCode(next.get()), IPP_STATUS_OK) << test::StatusMessage(next.get());
  EXPECT_EQ(WaitForJob(2), IPP_JSTATE_COMPLETED);

  // A document that comes after the time-out finds the job finished.
  IppPtr late = JobRequest(IPP_OP_SEND_DOCUMENT, 1);
  ippAddBoolean(late.get(), IPP_TAG_OPERATION, "last-document", 1);
  EXPECT_EQ(ippGetStatusCode(Send(std::move(late), "%PDF-1.4 late\n").get()),
            IPP_STATUS_ERROR_NOT_POSSIBLE);
}

TEST(IdentifyPrinter, BellAndDisplay) {
  test::BinaryServer server;
  ASSERT_TRUE(server.Start());
  HttpPtr http = test::ConnectIpp(server.port());
  IppPtr bell = test::NewIppRequest(IPP_OP_IDENTIFY_PRINTER, server.port());
  EXPECT_EQ(ippGetStatusCode(test::DoIpp(http.get(), std::move(bell)).get()), IPP_STATUS_OK);
  IppPtr display = test::NewIppRequest(IPP_OP_IDENTIFY_PRINTER, server.port());
  ippAddString(display.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "identify-actions", nullptr,
               "display");
  EXPECT_EQ(ippGetStatusCode(test::DoIpp(http.get(), std::move(display)).get()), IPP_STATUS_OK);
  IppPtr both = test::NewIppRequest(IPP_OP_IDENTIFY_PRINTER, server.port());
  const char* actions[] = {"display", "sound"};
  ippAddStrings(both.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "identify-actions", 2, nullptr,
                actions);
  ippAddString(both.get(), IPP_TAG_OPERATION, IPP_TAG_TEXT, "message", nullptr, "Over here");
  EXPECT_EQ(ippGetStatusCode(test::DoIpp(http.get(), std::move(both)).get()), IPP_STATUS_OK);
  EXPECT_EQ(server.Stdout(),
            "\aIDENTIFY from localhost: No message supplied\n\aIDENTIFY from localhost: Over "
            "here\n");
}

}  // namespace
}  // namespace quillpost
