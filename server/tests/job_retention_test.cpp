// What the server keeps, through IPP: the history of finished jobs is
// bounded in count and age however jobs keep coming, and a request cannot
// make a job (or an answer) as large as its message allows.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipp_request.h"
#include "job_fixture.h"
#include "job_validation.h"
#include "printer.h"
#include "test_knobs.h"

namespace quillpost {
namespace {

using test::IntegerOf;

class JobRetention : public test::JobServer {
 protected:
  void SetUp() override {
    JobServer::SetUp();
    Serve();
  }

  IppPtr PdfRequest(ipp_op_t op) {
    IppPtr request = Request(op);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/pdf");
    return request;
  }

  // Prints one document and waits until its job has finished.
  void PrintOne(int id) {
    IppPtr response = Send(PdfRequest(IPP_OP_PRINT_JOB), "%PDF-1.4 job\n");
    ASSERT_EQ(IntegerOf(response.get(), "job-id"), id) << test::StatusMessage(response.get());
    ASSERT_EQ(WaitForJob(id), IPP_JSTATE_COMPLETED);
  }

  // The ids Get-Jobs lists for "which-jobs" (newest first), once the run
  // loop has had a few passes.
  std::vector<int> Listed(const char* which) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    IppPtr request = Request(IPP_OP_GET_JOBS);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which);
    IppPtr response = Send(std::move(request));
    std::vector<int> ids;
    for (ipp_attribute_t* attr = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER); attr;
         attr = ippFindNextAttribute(response.get(), "job-id", IPP_TAG_INTEGER))
      ids.push_back(ippGetInteger(attr, 0));
    return ids;
  }
};

// A client that keeps submitting keeps no more than the history holds:
// every finished job leaves a minute after it finished, whatever came after
// it, and only the newest few stay.
TEST_F(JobRetention, HistoryIsBoundedInCountAndAge) {
  JobHistoryLimit = 3;
  FreezeClock();
  struct Step {
    const char* what;
    int advance;  // seconds the clock moves first
    int print;    // the id of a job printed then, or 0
    std::vector<int> completed;
  };
  const Step steps[] = {
      {"first job", 0, 1, {1}},
      {"the next, 50 s later", 50, 2, {2, 1}},
      {"job 1 is a minute old", 11, 0, {2}},
      {"three more at once", 0, 3, {3, 2}},
      {"job 4", 0, 4, {4, 3, 2}},
      {"the newest three stay", 0, 5, {5, 4, 3}},
  };
  for (const Step& step : steps) {
    AdvanceClock(step.advance);
    if (step.print) {
      ASSERT_NO_FATAL_FAILURE(PrintOne(step.print));
    }
    EXPECT_EQ(Listed("completed"), step.completed) << step.what;
  }

  // An unfinished job holds nothing back either.
  AdvanceClock(30);
  IppPtr created = Send(PdfRequest(IPP_OP_CREATE_JOB));
  ASSERT_EQ(IntegerOf(created.get(), "job-id"), 6);
  AdvanceClock(31);
  EXPECT_EQ(Listed("completed"), std::vector<int>{});
  EXPECT_EQ(Listed("not-completed"), std::vector<int>{6});
}

// A request with more job attributes than a job keeps; "x-" names are
// unknown to the printer but would be kept all the same.
IppPtr WithJobAttributes(IppPtr request, int count, int values_each, size_t text_size = 0) {
  std::vector<int> values(static_cast<size_t>(values_each), 1);
  std::string text(text_size, 't');
  for (int i = 0; i < count; ++i) {
    std::string name = "x-" + std::to_string(i);
    if (text_size)
      ippAddString(request.get(), IPP_TAG_JOB, IPP_TAG_TEXT, name.c_str(), nullptr, text.c_str());
    else
      ippAddIntegers(request.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, name.c_str(), values_each,
                     values.data());
  }
  return request;
}

IppPtr WithRequested(IppPtr request, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(i ? "x-" + std::to_string(i) : "printer-state");
  std::vector<const char*> values;
  for (const std::string& name : names) values.push_back(name.c_str());
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count,
                nullptr, values.data());
  return request;
}

// What a request may make the server keep or compute is bounded: job
// attributes by count and size, requested attributes by count. Over the
// bound the request is refused with client-error-request-entity-too-large
// and no job is made; at the bound it is served. (Messages of tens of
// thousands of values are refused as they are read: request_reading_test.)
TEST_F(JobRetention, AttributeHeavyRequestsAreRefused) {
  const int kValues = static_cast<int>(kMaxJobAttributeValues);
  char job_limits[128];
  snprintf(job_limits, sizeof(job_limits), "Job attributes exceed %d values or %d kilobytes.",
           kValues, static_cast<int>(kMaxJobAttributeKOctets));
  char requested_limit[128];
  snprintf(requested_limit, sizeof(requested_limit),
           "Too many requested-attributes values (at most %d).", kMaxRequestedAttributes);
  const std::string doc = "%PDF-1.4 job\n";
  struct Case {
    const char* what;
    IppPtr request;
    std::string body;
    ipp_status_t status;
    std::string message;
  };
  Case cases[] = {
      {"one attribute more than kept",
       WithJobAttributes(PdfRequest(IPP_OP_PRINT_JOB), kValues + 1, 1), doc,
       IPP_STATUS_ERROR_REQUEST_ENTITY, job_limits},
      {"one value more than kept", WithJobAttributes(PdfRequest(IPP_OP_PRINT_JOB), 1, kValues + 1),
       doc, IPP_STATUS_ERROR_REQUEST_ENTITY, job_limits},
      {"texts over the size", WithJobAttributes(PdfRequest(IPP_OP_PRINT_JOB), 3, 1, 30000), doc,
       IPP_STATUS_ERROR_REQUEST_ENTITY, job_limits},
      {"Validate-Job", WithJobAttributes(PdfRequest(IPP_OP_VALIDATE_JOB), kValues + 1, 1), "",
       IPP_STATUS_ERROR_REQUEST_ENTITY, job_limits},
      {"Create-Job", WithJobAttributes(PdfRequest(IPP_OP_CREATE_JOB), kValues + 1, 1), "",
       IPP_STATUS_ERROR_REQUEST_ENTITY, job_limits},
      {"requested printer attributes",
       WithRequested(Request(IPP_OP_GET_PRINTER_ATTRIBUTES), kMaxRequestedAttributes + 1), "",
       IPP_STATUS_ERROR_REQUEST_ENTITY, requested_limit},
      {"requested job attributes",
       WithRequested(Request(IPP_OP_GET_JOBS), kMaxRequestedAttributes + 1), "",
       IPP_STATUS_ERROR_REQUEST_ENTITY, requested_limit},
      {"as many values as kept", WithJobAttributes(PdfRequest(IPP_OP_VALIDATE_JOB), 1, kValues), "",
       IPP_STATUS_OK, ""},
      {"as many requested as answered",
       WithRequested(Request(IPP_OP_GET_PRINTER_ATTRIBUTES), kMaxRequestedAttributes), "",
       IPP_STATUS_OK, ""},
  };
  for (Case& c : cases) {
    IppPtr response = Send(std::move(c.request), c.body);
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(ippGetStatusCode(response.get()), c.status) << c.what;
    EXPECT_EQ(test::StatusMessage(response.get()), c.message) << c.what;
  }
  std::shared_lock guard(printer_->lock);
  EXPECT_TRUE(printer_->jobs.empty());
}

// A document's own job attributes are held to the same bound before they
// join the job's.
TEST_F(JobRetention, SendDocumentWithTooManyAttributesIsRefused) {
  IppPtr created = Send(PdfRequest(IPP_OP_CREATE_JOB));
  ASSERT_EQ(IntegerOf(created.get(), "job-id"), 1);
  IppPtr send = JobRequest(IPP_OP_SEND_DOCUMENT, 1);
  ippAddBoolean(send.get(), IPP_TAG_OPERATION, "last-document", 1);
  ippAddString(send.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "application/pdf");
  send = WithJobAttributes(std::move(send), static_cast<int>(kMaxJobAttributeValues) + 1, 1);
  IppPtr response = Send(std::move(send), "%PDF-1.4 doc\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_ERROR_REQUEST_ENTITY);
  EXPECT_EQ(JobState(1), IPP_JSTATE_HELD) << "the job still waits for a document";
  std::shared_lock guard(printer_->lock);
  EXPECT_FALSE(ippFindAttribute(JobById(1)->attributes.get(), "x-0", IPP_TAG_ZERO));
}

}  // namespace
}  // namespace quillpost
