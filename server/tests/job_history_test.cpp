// Retirement of finished jobs, driven by an injected clock.
#include <sys/stat.h>

#include "printer_fixture.h"
#include "server_clock.h"
#include "test_knobs.h"

namespace quillpost {
namespace {

// Shared by the tests in this process and moved forward without being put back, so job ages are
// computed from its current value and never from the starting number.
time_t g_now = 1000000;
time_t FakeNow() { return g_now; }

class JobHistory : public test::PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    set_clock_for_testing(FakeNow);
  }
  void TearDown() override {
    set_clock_for_testing(nullptr);
    PrinterFixture::TearDown();
  }

  // Adds a job to the front of the list (the newest), finished `age` seconds
  // ago, or unfinished when `age` is negative.
  Job& AddJob(Printer& printer, int age, bool with_file = false) {
    auto job = std::make_unique<Job>();
    // A new printer's first job gets id 1 and its second id 2, which is why the tests below expect
    // {2} when only the newer job remains.
    job->id = printer.next_job_id++;
    job->printer = &printer;
    job->state = age < 0 ? IPP_JSTATE_PROCESSING : IPP_JSTATE_COMPLETED;
    job->completed_time = age < 0 ? 0 : g_now - age;
    if (with_file) {
      job->spool_path = spool_dir_ + "/" + std::to_string(job->id) + "-doc.pdf";
      test::WriteFile(job->spool_path, "%PDF");
    }
    // The reference is taken before the pointer moves into the list; the job itself stays at its
    // heap address, so both it and active_job remain good.
    Job& ref = *job;
    printer.jobs.insert(printer.jobs.begin(), std::move(job));
    printer.active_job = &ref;
    return ref;
  }

  std::vector<int> Ids(Printer& printer) {
    std::vector<int> ids;
    for (const auto& job : printer.jobs) ids.push_back(job->id);
    return ids;
  }
};

struct AgeCase {
  int age;
  bool retired;
};

class JobHistoryAge : public JobHistory, public ::testing::WithParamInterface<AgeCase> {};

// The limit is strict: a job finished exactly 60 seconds ago stays, one of 61 goes. When the
// newest job is retired, active_job must be cleared too, or it would point to a destroyed job.
TEST_P(JobHistoryAge, RetiresOnlyAfterSixtySeconds) {
  Printer& printer = MakePrinter();
  AddJob(printer, 500);  // an older job leaves whatever the newest does
  AddJob(printer, GetParam().age);
  clean_job_history(printer);
  if (GetParam().retired) {
    EXPECT_TRUE(printer.jobs.empty());
    EXPECT_EQ(printer.active_job, nullptr);
  } else {
    EXPECT_EQ(Ids(printer), (std::vector<int>{2}));
  }
}

INSTANTIATE_TEST_SUITE_P(Ages, JobHistoryAge,
                         ::testing::Values(AgeCase{59, false}, AgeCase{60, false},
                                           AgeCase{61, true}),
                         [](const auto& info) { return std::to_string(info.param.age) + "s"; });

TEST_F(JobHistory, UnfinishedJobsStay) {
  Printer& printer = MakePrinter();
  AddJob(printer, 500);
  Job& running = AddJob(printer, -1);
  clean_job_history(printer);
  EXPECT_EQ(Ids(printer), (std::vector<int>{2}));
  // Finishing the job at the current time and then moving the clock 61 seconds puts it just past
  // the limit.
  running.state = IPP_JSTATE_COMPLETED;
  running.completed_time = g_now;
  g_now += 61;
  clean_job_history(printer);
  EXPECT_TRUE(printer.jobs.empty());
}

TEST_F(JobHistory, SpoolFilesGoUnlessKept) {
  for (bool keep : {false, true}) {
    KeepFiles = keep;
    printer_.reset();
    Printer& printer = MakePrinter();
    // The path is copied out because clean_job_history destroys the job that holds it.
    std::string path = AddJob(printer, 100, true).spool_path;
    clean_job_history(printer);
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info) == 0, keep) << "keep=" << keep;
  }
}

TEST(CompareJobs, OrdersNewestFirst) {
  Job a, b;
  a.id = 3;
  b.id = 7;
  // The result is the second id minus the first, 7 - 3 = 4; a positive value places the job with
  // the lower id later.
  EXPECT_EQ(compare_jobs(a, b), 4);
  EXPECT_EQ(compare_jobs(b, a), -4);
}

}  // namespace
}  // namespace quillpost
