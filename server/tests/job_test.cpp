// Jobs made in-process and queried over IPP: creation, lookup, file names,
// Get-Jobs filters and paging, Get-Job-Attributes, and the printer's
// computed attributes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "attribute_text.h"
#include "client.h"
#include "ipp_request.h"
#include "server_client.h"
#include "server_clock.h"
#include "test_knobs.h"

namespace quillpost {
namespace {

// Seconds value that FakeNow returns and SetState stamps on finished jobs. It is a plain global
// that no fixture puts back, so a test that moves it forward changes the starting time of later
// tests in the same process. Compare times relative to it, not with the literal 2000000.
time_t g_now = 2000000;
time_t FakeNow() { return g_now; }

class Jobs : public test::InProcessServer {
 protected:
  // The fake clock goes in before the printer is made and serving starts, so neither of them
  // begins on real time.
  void SetUp() override {
    InProcessServer::SetUp();
    set_clock_for_testing(FakeNow);
    MakePrinter();
    StartServing();
  }
  // The server is torn down first, so the fake clock stays in place until the base fixture has
  // finished.
  void TearDown() override {
    InProcessServer::TearDown();
    set_clock_for_testing(nullptr);
  }

  // A Print-Job-like request from `user` (null: none) made into a job.
  Job* NewJob(const char* user, const char* name = "doc", ipp_op_t op = IPP_OP_PRINT_JOB) {
    // The returned pointer does not own the job. It can be used only while something else keeps
    // the job alive, so do not touch it after a history cleanup may have dropped it. It is null
    // when creation is refused, for instance while an earlier job is unfinished.
    Client client;
    client.printer = printer_.get();
    client.request.reset(ippNewRequest(op));
    // With a null user the attribute is left out altogether rather than sent empty; such a job
    // ends up owned by "anonymous".
    if (user)
      ippAddString(client.request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                   nullptr, user);
    ippAddString(client.request.get(), IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, name);
    return create_job(client).get();
  }

  // Puts a job straight into a state without printing anything. The printer's lock is held because
  // server threads may read the job at the same time. The job must not be null.
  void SetState(Job* job, int state) {
    std::unique_lock guard(printer_->lock);
    job->state = state;
    // The IPP states canceled, aborted and completed are 7, 8 and 9, so one comparison covers the
    // finished ones. Going back to an unfinished state clears the time again.
    job->completed_time = state >= IPP_JSTATE_CANCELED ? g_now : 0;
  }

  // Takes over the request and sends it on a new connection, so a request cannot be reused for a
  // second query.
  IppPtr Query(IppPtr request) {
    HttpPtr http = test::ConnectIpp(port_);
    return test::DoIpp(http.get(), std::move(request));
  }

  // Collects the ids in response order, which lets callers check sorting as well as membership.
  // The find-next call carries on from the position left by the previous find, so no other lookup
  // on this response may come in between.
  static std::vector<int> JobIds(ipp_t* response) {
    std::vector<int> ids;
    for (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); a;
         a = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER))
      ids.push_back(ippGetInteger(a, 0));
    return ids;
  }
};

TEST_F(Jobs, FirstJobAndBusyPrinter) {
  Job* job = NewJob("alice");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->id, 1);
  EXPECT_EQ(job->user_name, "alice");
  EXPECT_EQ(job->format, "application/octet-stream");
  EXPECT_EQ(test::FindLine(job->attributes.get(), "job-uri"),
            "job-uri (uri) " + printer_->printer_uri + "/1");
  EXPECT_EQ(test::FindLine(job->attributes.get(), "job-originating-user-name"),
            "job-originating-user-name (nameWithoutLanguage) alice");
  EXPECT_EQ(NewJob("bob"), nullptr) << "an unfinished job blocks new ones";
  // Ending the first job is what lets the next one in; its id goes on to 2 rather than being
  // reused.
  SetState(job, IPP_JSTATE_ABORTED);
  Job* next = NewJob(nullptr, "x", IPP_OP_CREATE_JOB);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 2);
  EXPECT_EQ(next->user_name, "anonymous");
  // Create-Job carries no document, so the format stays empty, where Print-Job without a format
  // fell back to application/octet-stream.
  EXPECT_EQ(next->format, "");
  EXPECT_EQ(printer_->active_job, next);
}

TEST_F(Jobs, FindJobByUriOrId) {
  // Each job is completed before the next is made, since an unfinished one would make NewJob
  // return null. Twelve jobs give a two-digit id, so reading only the first digit of "/12" would
  // find job 1 and fail.
  for (int i = 0; i < 12; ++i) SetState(NewJob("a"), IPP_JSTATE_COMPLETED);
  struct Case {
    std::string uri;  // "" to use job-id 12 instead
    int found;        // expected id, 0 for none
  };
  std::string base = printer_->printer_uri;
  // The three misses are a tail that is not a number, the printer URI with 12 added but no slash,
  // and a URI on another host that still ends in /12.
  for (const Case& c : {Case{base + "/12", 12}, Case{"", 12}, Case{base + "/x", 0},
                        Case{base + "12", 0}, Case{"ipp://otherhost:631/ipp/print/12", 0}}) {
    Client client;
    client.printer = printer_.get();
    client.request.reset(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
    if (c.uri.empty())
      ippAddInteger(client.request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 12);
    else
      ippAddString(client.request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                   c.uri.c_str());
    JobPtr job = find_job(client);
    EXPECT_EQ(job ? job->id : 0, c.found) << c.uri;
  }
}

TEST_F(Jobs, JobFileNames) {
  struct Case {
    std::string name;
    const char* format;
    std::string file;
  };
  std::string long_name(300, 'a');
  // Names are lowercased and each run of other characters becomes one underscore: " (" gives "_"
  // and so does the closing ")". For the 300-letter name, "7-" and ".dat" take 6 characters and
  // 249 letters remain, making a file name of exactly 255.
  for (const Case& c :
       {Case{"Quarterly Report (final)", "application/pdf", "7-quarterly_report_final_.pdf"},
        Case{"  Hello, World!", "image/PWG-raster", "7-_hello_world_.pwg"},
        Case{long_name, "text/plain", "7-" + long_name.substr(0, 249) + ".dat"}}) {
    Job job;
    job.id = 7;
    job.format = c.format;
    job.attributes.reset(ippNew());
    ippAddString(job.attributes.get(), IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr,
                 c.name.c_str());
    char path[1024];
    // A null last argument lets the extension follow the job's format; text/plain gets the
    // fallback "dat".
    ASSERT_TRUE(create_job_file(job, path, sizeof(path), spool_dir_.c_str(), nullptr).valid());
    EXPECT_EQ(std::string(path), spool_dir_ + "/" + c.file);
  }
  // No job-name and no format: the name falls back to "untitled" and the extension comes from the
  // explicit "prn".
  Job untitled;
  untitled.id = 3;
  untitled.attributes.reset(ippNew());
  char path[1024];
  create_job_file(untitled, path, sizeof(path), spool_dir_.c_str(), "prn");
  EXPECT_EQ(std::string(path), spool_dir_ + "/3-untitled.prn");
}

class GetJobs : public Jobs {
 protected:
  void SetUp() override {
    Jobs::SetUp();
    // Row i becomes job i + 1, and the expected id lists below depend on this order. "Alice" with
    // a capital is there for the case-insensitive user match, and the null user for a job that
    // belongs to nobody named.
    const struct {
      const char* user;
      int state;
    } jobs[] = {{"alice", IPP_JSTATE_COMPLETED}, {"bob", IPP_JSTATE_ABORTED},
                {"alice", IPP_JSTATE_CANCELED},  {"bob", IPP_JSTATE_PENDING},
                {nullptr, IPP_JSTATE_HELD},      {"Alice", IPP_JSTATE_PROCESSING},
                {"carol", IPP_JSTATE_STOPPED}};
    std::vector<Job*> made;
    for (const auto& j : jobs) {
      Job* job = NewJob(j.user);
      ASSERT_TRUE(job);
      // Completed for now, whatever the row says, so that the next NewJob is not blocked.
      SetState(job, IPP_JSTATE_COMPLETED);
      made.push_back(job);
    }
    // The real states are set only once all seven jobs exist. This leaves jobs 4 to 7 unfinished
    // together, which creating them one by one in these states would not allow.
    for (size_t i = 0; i < made.size(); ++i) SetState(made[i], jobs[i].state);
  }
};

// One Get-Jobs request and the ids it should return, in order. The title also becomes the test's
// name suffix, so it must be unique and use only letters and digits.
struct GetJobsCase {
  const char* title;
  const char* which;    // null: absent
  int limit;            // 0: absent
  int first_job_id;     // 0: absent
  const char* my_user;  // non-null: my-jobs true with this user
  std::vector<int> ids;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const GetJobsCase& c, std::ostream* os) { *os << c.title; }

class GetJobsTable : public GetJobs, public ::testing::WithParamInterface<GetJobsCase> {};

TEST_P(GetJobsTable, ListsMatchingJobsNewestFirst) {
  const GetJobsCase& c = GetParam();
  IppPtr request = test::NewIppRequest(IPP_OP_GET_JOBS, port_);
  if (c.which)
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, c.which);
  // Only 0 leaves the limit out. The case with -1 really sends -1 and expects all three completed
  // jobs back.
  if (c.limit) ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", c.limit);
  if (c.first_job_id)
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id",
                  c.first_job_id);
  if (c.my_user) {
    ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", 1);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 c.my_user);
  }
  IppPtr response = Query(std::move(request));
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
  EXPECT_EQ(JobIds(response.get()), c.ids);
}

// "Combined" shows that the limit comes last: alice owns 6, 3 and 1, first-job-id 2 leaves 6 and
// 3, and limit 1 leaves 6. Limiting first would keep only carol's job 7 and then drop it.
// first-job-id is an inclusive lower bound, as 5 gives 7, 6, 5, and a stopped job counts as not
// completed.
INSTANTIATE_TEST_SUITE_P(
    Filters, GetJobsTable,
    ::testing::Values(GetJobsCase{"Default", nullptr, 0, 0, nullptr, {7, 6, 5, 4}},
                      GetJobsCase{"NotCompleted", "not-completed", 0, 0, nullptr, {7, 6, 5, 4}},
                      GetJobsCase{"Completed", "completed", 0, 0, nullptr, {3, 2, 1}},
                      GetJobsCase{"Aborted", "aborted", 0, 0, nullptr, {2}},
                      GetJobsCase{"All", "all", 0, 0, nullptr, {7, 6, 5, 4, 3, 2, 1}},
                      GetJobsCase{"Canceled", "canceled", 0, 0, nullptr, {3}},
                      GetJobsCase{"Pending", "pending", 0, 0, nullptr, {4}},
                      GetJobsCase{"PendingHeld", "pending-held", 0, 0, nullptr, {5}},
                      GetJobsCase{"Processing", "processing", 0, 0, nullptr, {6}},
                      GetJobsCase{"ProcessingStopped", "processing-stopped", 0, 0, nullptr, {7}},
                      GetJobsCase{"LimitOne", "all", 1, 0, nullptr, {7}},
                      GetJobsCase{"LimitZeroIsNoLimit", "completed", -1, 0, nullptr, {3, 2, 1}},
                      GetJobsCase{"FirstJobId", "all", 0, 5, nullptr, {7, 6, 5}},
                      GetJobsCase{"MyJobsIgnoresCase", "all", 0, 0, "ALICE", {6, 3, 1}},
                      GetJobsCase{"Combined", "all", 1, 2, "alice", {6}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(GetJobs, RefusesUnknownWhichJobsAndMyJobsWithoutUser) {
  IppPtr request = test::NewIppRequest(IPP_OP_GET_JOBS, port_);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
               "fetchable");
  IppPtr response = Query(std::move(request));
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
  EXPECT_EQ(test::StatusMessage(response.get()),
            "The which-jobs value \"fetchable\" is not supported.");
  // The lookup searches the whole response, so the group is checked separately to prove that the
  // refused value was sent back as unsupported.
  ipp_attribute_t* unsupported = ippFindAttribute(response.get(), "which-jobs", IPP_TAG_KEYWORD);
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(ippGetGroupTag(unsupported), IPP_TAG_UNSUPPORTED_GROUP);

  request = test::NewIppRequest(IPP_OP_GET_JOBS, port_);
  ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", 1);
  response = Query(std::move(request));
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(test::StatusMessage(response.get()), "Need requesting-user-name with my-jobs.");
}

TEST_F(Jobs, JobAttributesWhileProcessingAndAfterRetirement) {
  Job* job = NewJob("alice", "report");
  ASSERT_TRUE(job);
  {
    // Both fields change under one lock, so a query cannot see the processing state without its
    // start time. SetState would not set processing_time.
    std::unique_lock guard(printer_->lock);
    job->state = IPP_JSTATE_PROCESSING;
    job->processing_time = g_now;
  }
  // Builds a new request on each call because Query consumes it. Id 1 is the only job in this
  // test.
  auto get = [&] {
    IppPtr request = test::NewIppRequest(IPP_OP_GET_JOB_ATTRIBUTES, port_);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 1);
    return Query(std::move(request));
  };
  IppPtr response = get();
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
  // Borrowed from response, so it must not be used once response is assigned again below.
  ipp_t* r = response.get();
  EXPECT_EQ(test::FindLine(r, "job-state"), "job-state (enum) processing");
  EXPECT_EQ(test::FindLine(r, "job-state-message"),
            "job-state-message (textWithoutLanguage) Job printing.");
  EXPECT_EQ(test::FindLine(r, "job-state-reasons"), "job-state-reasons (keyword) job-printing");
  // Completion times of an unfinished job are present with the no-value tag, not missing and not
  // zero.
  EXPECT_EQ(test::FindLine(r, "date-time-at-completed"),
            "date-time-at-completed (no-value) no-value");
  EXPECT_EQ(test::FindLine(r, "time-at-completed"), "time-at-completed (no-value) no-value");
  EXPECT_EQ(test::FindLine(r, "job-name"), "job-name (nameWithoutLanguage) report");

  SetState(job, IPP_JSTATE_COMPLETED);
  // SetState has just stamped the completion time with g_now, so moving the clock now makes the
  // job 61 seconds old when the cleanup runs. Moving it before SetState would leave the age at 0.
  g_now += 61;
  clean_job_history(*printer_);
  response = get();
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_ERROR_NOT_FOUND);
  EXPECT_EQ(test::StatusMessage(response.get()), "Job not found.");
}

TEST_F(Jobs, RequestedAttributesOnly) {
  IppPtr request = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, port_);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-state");
  IppPtr response = Query(std::move(request));
  ASSERT_TRUE(response);
  std::vector<std::string> printer_group;
  // The response also holds operation attributes, so only the printer group is compared. An exact
  // match then shows that nothing unrequested came along.
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a;
       a = ippNextAttribute(response.get()))
    if (ippGetGroupTag(a) == IPP_TAG_PRINTER) printer_group.push_back(test::AttributeLine(a));
  EXPECT_EQ(printer_group, std::vector<std::string>{"printer-state (enum) idle"});
}

TEST_F(Jobs, AllPrinterAttributesEndWithTheComputedOnes) {
  IppPtr response = Query(test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, port_));
  ASSERT_TRUE(response);
  std::vector<std::string> names;
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a;
       a = ippNextAttribute(response.get()))
    if (ippGetGroupTag(a) == IPP_TAG_PRINTER) names.push_back(ippGetName(a));
  // Must be fatal: with fewer than ten names, names.end() - 10 below would point before the start
  // of the vector.
  ASSERT_GE(names.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 10, names.end()),
            (std::vector<std::string>{
                "printer-config-change-date-time", "printer-config-change-time",
                "printer-current-time", "printer-state", "printer-state-change-date-time",
                "printer-state-change-time", "printer-state-message", "printer-state-reasons",
                "printer-up-time", "queued-job-count"}));
  // The media database is left out of a full listing and comes back only when asked for by name,
  // as the second request shows.
  EXPECT_EQ(std::count(names.begin(), names.end(), "media-col-database"), 0);

  IppPtr request = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, port_);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "media-col-database");
  response = Query(std::move(request));
  ASSERT_TRUE(response);
  EXPECT_TRUE(ippFindAttribute(response.get(), "media-col-database", IPP_TAG_BEGIN_COLLECTION));
}

TEST_F(Jobs, StateReasonsAndQueuedJobCount) {
  struct Case {
    int state;
    uint32_t bits;
    std::string reasons;
    std::string message;
  };
  const uint32_t media_empty_paused = (1u << 7) | (1u << 12);
  // The suffix follows the printer's state: idle gives "report", processing "warning" and stopped
  // "error". Reasons are listed from the lowest bit up, so bit 7 (media-empty) precedes bit 12
  // (paused), and zero bits give a bare "none".
  for (const Case& c :
       {Case{IPP_PSTATE_IDLE, 0, "printer-state-reasons (keyword) none", "Idle."},
        Case{IPP_PSTATE_PROCESSING, media_empty_paused,
             "printer-state-reasons (1setOf keyword) media-empty-warning,paused-warning",
             "Printing."},
        Case{IPP_PSTATE_IDLE, 1u << 15, "printer-state-reasons (keyword) toner-low-report",
             "Idle."},
        Case{IPP_PSTATE_STOPPED, 1u << 0, "printer-state-reasons (keyword) other-error",
             "Stopped."},
        // The longest keyword with the longest suffix comes out whole.
        Case{IPP_PSTATE_PROCESSING, 1u << 5,
             "printer-state-reasons (keyword) marker-waste-almost-full-warning", "Printing."}}) {
    printer_->state = c.state;
    printer_->reason_bits = c.bits;
    IppPtr response = Query(test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, port_));
    ASSERT_TRUE(response);
    EXPECT_EQ(test::FindLine(response.get(), "printer-state-reasons"), c.reasons);
    EXPECT_EQ(test::FindLine(response.get(), "printer-state-message"),
              "printer-state-message (textWithoutLanguage) " + c.message);
  }

  auto queued = [&] {
    IppPtr response = Query(test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, port_));
    return test::FindLine(response.get(), "queued-job-count");
  };
  EXPECT_EQ(queued(), "queued-job-count (integer) 0");
  // A new job counts as queued before any printing starts, and stops counting once it is
  // completed.
  Job* job = NewJob("alice");
  EXPECT_EQ(queued(), "queued-job-count (integer) 1");
  SetState(job, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(queued(), "queued-job-count (integer) 0");
}

// Runs the filter directly on hand-made attributes, with no server. A null requested list means no
// choice by name, and group IPP_TAG_ZERO means any group.
TEST(FilterCb, MediaColDatabaseOnlyByNameAndGroupRule) {
  IppPtr src(ippNew());
  ippAddInteger(src.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "op-attr", 1);
  ippAddInteger(src.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 1);
  // An empty collection is enough, since only the attribute's name matters here. The attribute
  // holds its own reference, so col and src can be released independently.
  IppPtr col(ippNew());
  ippAddCollection(src.get(), IPP_TAG_JOB, "media-col-database", col.get());
  auto copied = [&](cups_array_t* requested, ipp_tag_t group) {
    IppPtr dst(ippNew());
    AttributeFilter filter{requested, group};
    // The 0 asks for real copies instead of shared values, so dst does not depend on src. The
    // filter is passed by address and needs to live only for this call.
    ippCopyAttributes(dst.get(), src.get(), 0, filter_cb_adapter, &filter);
    std::vector<std::string> names;
    for (ipp_attribute_t* a = ippFirstAttribute(dst.get()); a; a = ippNextAttribute(dst.get()))
      names.push_back(ippGetName(a));
    return names;
  };
  EXPECT_EQ(copied(nullptr, IPP_TAG_ZERO), (std::vector<std::string>{"op-attr", "copies"}));
  EXPECT_EQ(copied(nullptr, IPP_TAG_JOB), (std::vector<std::string>{"copies"}));
  // Comparing by text lets a lookup match an equal name at another address. The array has no copy
  // function and stores the bare pointer, which is fine for a string literal because it outlives
  // the array.
  CupsArrayPtr requested(cupsArrayNew(
      [](void* a, void* b, void*) { return strcmp(static_cast<char*>(a), static_cast<char*>(b)); },
      nullptr));
  cupsArrayAdd(requested.get(), const_cast<char*>("media-col-database"));
  // Naming the attribute brings it back, and at the same time drops op-attr and copies, which are
  // not in the list.
  EXPECT_EQ(copied(requested.get(), IPP_TAG_ZERO),
            (std::vector<std::string>{"media-col-database"}));
}

}  // namespace
}  // namespace quillpost
