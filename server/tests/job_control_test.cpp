// The job state machine as clients drive it: Cancel-Job and Close-Job in
// every state, and Identify-Printer. A cancel while the document arrives or
// while the command runs is in document_limits_test.cpp and
// command_stop_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "client.h"
#include "job_fixture.h"
#include "printer.h"
#include "server_clock.h"

namespace quillpost {
namespace {

using test::IntegerOf;
using test::TextOf;

// A table's message with the job id where its "%d" is.
std::string WithJobId(std::string message, int id) {
  // Replaces the first "%d" only and returns a message without one unchanged, so the empty message
  // of a successful case passes through. With id 4, "Job #%d is already closed." becomes "Job #4
  // is already closed."
  if (size_t at = message.find("%d"); at != std::string::npos)
    message.replace(at, 2, std::to_string(id));
  return message;
}

// Builds jobs directly on the in-process printer, so that a test can start from states a client
// could not reliably bring about, and then sends real requests against them.
class JobControl : public test::JobServer {
 protected:
  // A job of `user` (none: "anonymous") made directly in `state`.
  int MakeJob(int state, const char* user = nullptr) {
    // create_job gets a hand-built client instead of one from the network. The printer accepts
    // only one unfinished job at a time, so earlier jobs must be finished before this is called.
    Client client;
    client.printer = printer_.get();
    client.request.reset(ippNewRequest(IPP_OP_CREATE_JOB));
    if (user)
      ippAddString(client.request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                   nullptr, user);
    JobPtr job = create_job(client);
    SetState(job->id, state);
    return job->id;
  }

  void SetState(int id, int state) {
    // Held exclusively, because the serving side may be reading the same job. The caller must not
    // already hold this lock.
    std::unique_lock guard(printer_->lock);
    Job* job = JobById(id);
    job->state = state;
    // Keeps the completion time in step with the state. The finished states canceled, aborted and
    // completed are the highest IPP values (7, 8, 9), so one comparison finds them; pending to
    // stopped (3 to 6) reset the time to 0.
    job->completed_time = state >= IPP_JSTATE_CANCELED ? current_time() : 0;
  }
};

TEST_F(JobControl, CancelAndCloseInEveryState) {
  Serve();
  struct Case {
    int state;
    ipp_status_t cancel_status;
    const char* cancel_message;  // %d is the job id
    // The state after the cancel, which comes second: canceled for an unfinished job, and
    // unchanged for a finished one.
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
    // A new job for each state. The cancel at the end of each pass leaves it finished, so the
    // printer has room for the next.
    int id = MakeJob(c.state);
    auto expected = [id](const char* message) { return WithJobId(message, id); };
    // Close-Job goes first because it leaves the state alone, so the cancel after it still meets
    // the state under test. In the reverse order, each close would see a finished job.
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
    // The loop above made only six jobs, so 99 names none of them.
    IppPtr missing = Send(JobRequest(op, 99));
    EXPECT_EQ(ippGetStatusCode(missing.get()), IPP_STATUS_ERROR_NOT_FOUND);
    EXPECT_EQ(test::StatusMessage(missing.get()), "Job does not exist.");
  }
}

// Cancel-My-Jobs from "tester" over a fixed set of jobs: tester's pending,
// held and completed jobs and another user's pending one. A listed job that
// is missing, not tester's or finished refuses the whole request.
TEST_F(JobControl, CancelMyJobs) {
  Serve();
  struct Case {
    const char* title;
    // An empty list sends no attribute at all, which asks for every unfinished job of the user.
    std::vector<int> listed;  // indexes into the jobs below; 9: no such job; empty: no job-ids
    ipp_status_t status;
    const char* message;           // %d: the first faulty job's id
    // Every faulty job is returned, in the order listed, while the status and message describe
    // only the first: {2, 9} answers "already completed" for job 2, yet returns both ids.
    std::vector<int> unsupported;  // indexes returned in "job-ids"
    std::vector<int> states;       // of the four jobs afterwards
  };
  constexpr int P = IPP_JSTATE_PENDING, H = IPP_JSTATE_HELD, C = IPP_JSTATE_COMPLETED,
                X = IPP_JSTATE_CANCELED;
  // In the refused cases the states stay P, H, C, P. With {0, 3}, job 0 could be canceled and is
  // listed first but still stays pending, so the whole list has to be checked before anything is
  // canceled.
  for (const Case& c : {
           Case{"every unfinished job of mine", {}, IPP_STATUS_OK, "", {}, {X, X, C, P}},
           Case{"only the listed one", {1}, IPP_STATUS_OK, "", {}, {P, X, C, P}},
           Case{"another user's job",
                {0, 3},
                IPP_STATUS_ERROR_NOT_AUTHORIZED,
                "Job #%d is not owned by you.",
                {3},
                {P, H, C, P}},
           Case{"a missing job",
                {9, 0},
                IPP_STATUS_ERROR_NOT_FOUND,
                "Job #%d does not exist.",
                {9},
                {P, H, C, P}},
           Case{"a finished job and a missing one",
                {2, 9},
                IPP_STATUS_ERROR_NOT_POSSIBLE,
                "Job #%d is already completed - can't cancel.",
                {2, 9},
                {P, H, C, P}},
       }) {
    SCOPED_TRACE(c.title);
    // The printer takes one unfinished job at a time; the others are made
    // finished first and then moved to their state.
    int ids[10] = {};
    // Stands for a job that does not exist; the slots between the four real jobs and this one are
    // not used.
    ids[9] = 9999;
    // "Tester" checks that owners are compared without regard to case: the first case expects job
    // 1 to be canceled for "tester".
    const char* owners[] = {"tester", "Tester", "tester", "other"};
    for (int i = 0; i < 4; ++i) ids[i] = MakeJob(C, owners[i]);
    // Job 2 is left out and stays completed. Several unfinished jobs exist only because the state
    // is set behind the printer's one-job rule.
    for (int i : {0, 1, 3}) SetState(ids[i], i == 1 ? H : P);
    IppPtr request = Request(IPP_OP_CANCEL_MY_JOBS);
    std::vector<int> listed;
    for (int index : c.listed) listed.push_back(ids[index]);
    if (!listed.empty())
      ippAddIntegers(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-ids",
                     static_cast<int>(listed.size()), listed.data());
    IppPtr response = Send(std::move(request));
    EXPECT_EQ(ippGetStatusCode(response.get()), c.status);
    // The 0 is never seen: a case without faulty jobs has an empty message with no "%d" to fill.
    EXPECT_EQ(test::StatusMessage(response.get()),
              WithJobId(c.message, c.unsupported.empty() ? 0 : ids[c.unsupported.front()]));
    std::vector<int> returned;
    // When the attribute is absent, `returned` stays empty, which is what the successful cases
    // expect. When present, it must be in the unsupported group rather than among the job
    // attributes.
    if (ipp_attribute_t* attr = ippFindAttribute(response.get(), "job-ids", IPP_TAG_INTEGER)) {
      EXPECT_EQ(ippGetGroupTag(attr), IPP_TAG_UNSUPPORTED_GROUP);
      for (int i = 0; i < ippGetCount(attr); ++i) returned.push_back(ippGetInteger(attr, i));
    }
    std::vector<int> unsupported;
    for (int index : c.unsupported) unsupported.push_back(ids[index]);
    EXPECT_EQ(returned, unsupported);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(JobState(ids[i]), c.states[i]) << "job " << i;
    // Leave no unfinished job for the next case.
    for (int i = 0; i < 4; ++i) Send(JobRequest(IPP_OP_CANCEL_JOB, ids[i]));
  }

  IppPtr bad = Request(IPP_OP_CANCEL_MY_JOBS);
  // A keyword where integers belong. It must be refused as malformed, not treated like an absent
  // list, which would cancel every job of the user.
  ippAddString(bad.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "job-ids", nullptr, "all");
  IppPtr refused = Send(std::move(bad));
  EXPECT_EQ(ippGetStatusCode(refused.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(test::StatusMessage(refused.get()), "Bad job-ids attribute.");
}

TEST_F(JobControl, JobWithoutDocumentIsAbortedAfterTheTimeOut) {
  Serve();
  // From here on, time moves only through AdvanceClock, so the boundary can be tested to the
  // second.
  FreezeClock();
  IppPtr created = Send(Request(IPP_OP_CREATE_JOB));
  ASSERT_EQ(IntegerOf(created.get(), "job-id"), 1);
  IppPtr printer = Send(Request(IPP_OP_GET_PRINTER_ATTRIBUTES));
  EXPECT_EQ(IntegerOf(printer.get(), "multiple-operation-time-out"), 60);

  // Sends a complete one-document job; used once while job 1 blocks the printer and again after it
  // is gone.
  auto print = [this] {
    IppPtr request = Request(IPP_OP_PRINT_JOB);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/pdf");
    return Send(std::move(request), "%PDF-1.4 next\n");
  };
  // Exactly at the limit: the job must still be held, so the time-out counts only past 60 seconds
  // and not on reaching them.
  AdvanceClock(60);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a few loop passes
  EXPECT_EQ(JobState(1), IPP_JSTATE_HELD) << "60 seconds are allowed";
  // The held job still takes the printer's only place. The refused request uses up no job id,
  // which is why the later one is job 2.
  EXPECT_EQ(ippGetStatusCode(print().get()), IPP_STATUS_ERROR_BUSY);

  // The 61st second is the first one past the limit.
  AdvanceClock(1);
  EXPECT_EQ(WaitForJob(1, IPP_JSTATE_ABORTED), IPP_JSTATE_ABORTED);
  IppPtr attrs = Send(JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, 1));
  EXPECT_EQ(TextOf(attrs.get(), "job-state-reasons"), "aborted-by-system");
  // Accepted now that the abort has freed the printer.
  IppPtr next = print();
  EXPECT_EQ(ippGetStatusCode(next.get()), IPP_STATUS_OK) << test::StatusMessage(next.get());
  EXPECT_EQ(WaitForJob(2), IPP_JSTATE_COMPLETED);

  // A document that comes after the time-out finds the job finished.
  IppPtr late = JobRequest(IPP_OP_SEND_DOCUMENT, 1);
  // Marks the request as complete in itself, so the refusal comes from the job's finished state.
  ippAddBoolean(late.get(), IPP_TAG_OPERATION, "last-document", 1);
  EXPECT_EQ(ippGetStatusCode(Send(std::move(late), "%PDF-1.4 late\n").get()),
            IPP_STATUS_ERROR_NOT_POSSIBLE);
}

TEST(IdentifyPrinter, BellAndDisplay) {
  test::BinaryServer server;
  ASSERT_TRUE(server.Start());
  HttpPtr http = test::ConnectIpp(server.port());
  // Sent without identify-actions, to get the default action.
  IppPtr bell = test::NewIppRequest(IPP_OP_IDENTIFY_PRINTER, server.port());
  EXPECT_EQ(ippGetStatusCode(test::DoIpp(http.get(), std::move(bell)).get()), IPP_STATUS_OK);
  IppPtr display = test::NewIppRequest(IPP_OP_IDENTIFY_PRINTER, server.port());
  ippAddString(display.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "identify-actions", nullptr,
               "display");
  EXPECT_EQ(ippGetStatusCode(test::DoIpp(http.get(), std::move(display)).get()), IPP_STATUS_OK);
  IppPtr both = test::NewIppRequest(IPP_OP_IDENTIFY_PRINTER, server.port());
  const char* actions[] = {"display", "sound"};
  // Lists display before sound, though the output expected below has the bell first.
  ippAddStrings(both.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "identify-actions", 2, nullptr,
                actions);
  ippAddString(both.get(), IPP_TAG_OPERATION, IPP_TAG_TEXT, "message", nullptr, "Over here");
  EXPECT_EQ(ippGetStatusCode(test::DoIpp(http.get(), std::move(both)).get()), IPP_STATUS_OK);
  // The three requests in order: a bell alone, a line alone with the text used when no message is
  // given, then a bell followed by the line with the client's message. The second "\a" therefore
  // belongs to the third request, and comparing the whole output also rules out a bell from the
  // display request.
  EXPECT_EQ(server.Stdout(),
            "\aIDENTIFY from localhost: No message supplied\n\aIDENTIFY from localhost: Over "
            "here\n");
}

}  // namespace
}  // namespace quillpost
