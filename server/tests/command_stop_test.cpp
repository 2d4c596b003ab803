// Stopping a print command: a cancel of a processing job, the server's
// orderly stop (in-process and through SIGTERM to the real binary), and a
// command that leaves something running that holds its standard error or
// that left its process group. The command and everything it started end,
// and the printer takes the next job.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "command_processes.h"
#include "job_fixture.h"
#include "job_processing.h"
#include "printer.h"
#include "test_knobs.h"

namespace quillpost {
namespace {

using test::IntegerOf;

// Each command writes its own process id to "<spool file>.pid" and that of
// a child it starts to "<spool file>.child", then runs until it is stopped.
struct CommandCase {
  const char* title;
  const char* script;
  bool needs_kill;  // ignores SIGTERM, so only SIGKILL ends it
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.title; }

const CommandCase kCommands[] = {
    {"EndsOnTerm", R"(
sleep 1000 &
echo $! > "$1.child"
echo $$ > "$1.pid"
wait
)",
     false},
    {"IgnoresTerm", R"(
trap '' TERM
sleep 1000 &
echo $! > "$1.child"
echo $$ > "$1.pid"
while :; do sleep 0.05; done
)",
     true},
    // The command ends on SIGTERM and leaves its child behind.
    {"ChildIgnoresTerm", R"(
(trap '' TERM; exec sleep 1000) &
echo $! > "$1.child"
echo $$ > "$1.pid"
wait
)",
     false},
    // The child leaves the command's group for a session of its own, as a
    // daemon does, out of reach of the group's signals.
    {"DetachedChild", R"(
setsid sh -c 'echo $$ > "$0.child"; exec sleep 1000' "$1" > /dev/null 2>&1 &
echo $$ > "$1.pid"
exec sleep 1000
)",
     false},
    {"DetachedChildIgnoresTerm", R"(
setsid sh -c 'trap "" TERM; echo $$ > "$0.child"; exec sleep 1000' "$1" > /dev/null 2>&1 &
echo $$ > "$1.pid"
exec sleep 1000
)",
     false},
};
const CommandCase& kDetachedChild = kCommands[3];

pid_t ReadPid(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::string text = test::ReadFile(path);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(atol(text.c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// True when the process is gone within a few seconds.
bool Ends(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (!test::ProcessAlive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// What a failing test left running goes with it.
void KillIfAlive(pid_t pid) {
  if (pid > 0 && test::ProcessAlive(pid)) kill(pid, SIGKILL);
}

// The in-process server adopts what its commands orphan, as start-up makes
// the binary do; the test process stops adopting afterwards.
class AdoptingJobServer : public test::JobServer {
 protected:
  void SetUp() override {
    JobServer::SetUp();
    ASSERT_TRUE(adopt_command_orphans(true));
  }
  void TearDown() override {
    JobServer::TearDown();
    adopt_command_orphans(false);
  }
  // Sends a one-line PDF as a Print-Job; the job id, -1 when none was made.
  int PrintPdf(const std::string& document) {
    IppPtr request = Request(IPP_OP_PRINT_JOB);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/pdf");
    IppPtr response = Send(std::move(request), document);
    return IntegerOf(response.get(), "job-id");
  }
};

class CommandStop : public AdoptingJobServer, public ::testing::WithParamInterface<CommandCase> {
 protected:
  void SetUp() override {
    AdoptingJobServer::SetUp();
    CommandStopGraceMs = 300;
    settings_.print_command = WriteCommand("command", GetParam().script);
    Serve();
  }
  void TearDown() override {
    AdoptingJobServer::TearDown();
    KillIfAlive(command_);
    KillIfAlive(child_);
  }

  // Prints job `id` and waits until its command and the command's child run.
  void StartJob(int id) {
    ASSERT_EQ(PrintPdf("%PDF-1.4 job " + std::to_string(id) + "\n"), id);
    std::string spool = spool_dir_ + "/" + std::to_string(id) + "-untitled.pdf";
    command_ = ReadPid(spool + ".pid");
    child_ = ReadPid(spool + ".child");
    ASSERT_GT(command_, 0);
    ASSERT_GT(child_, 0);
    ASSERT_EQ(JobState(id), IPP_JSTATE_PROCESSING);
  }

  void ExpectCommandGone(const std::string& log) {
    EXPECT_TRUE(Ends(command_)) << "the command still runs";
    EXPECT_TRUE(Ends(child_)) << "the command's child still runs";
    EXPECT_NE(log.find("[Job 1] Stopping command"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not stop, killing it") != std::string::npos, GetParam().needs_kill)
        << log;
    KillIfAlive(command_);
    KillIfAlive(child_);
  }

  pid_t command_ = -1;
  pid_t child_ = -1;
};

// A cancel stops the command as the server's stop does (SIGTERM to its
// process group, SIGKILL after the grace period), the job ends canceled and
// the next job prints.
TEST_P(CommandStop, CancelStopsTheCommandAndPrintingGoesOn) {
  ASSERT_NO_FATAL_FAILURE(StartJob(1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ippGetStatusCode(Send(JobRequest(IPP_OP_CANCEL_JOB, 1)).get()), IPP_STATUS_OK);
  EXPECT_EQ(WaitForJob(1, IPP_JSTATE_CANCELED, 3000), IPP_JSTATE_CANCELED);
  std::string log = testing::internal::GetCapturedStderr();
  ExpectCommandGone(log);

  ASSERT_NO_FATAL_FAILURE(StartJob(2));
  EXPECT_EQ(ippGetStatusCode(Send(JobRequest(IPP_OP_CANCEL_JOB, 2)).get()), IPP_STATUS_OK);
  EXPECT_EQ(WaitForJob(2, IPP_JSTATE_CANCELED, 3000), IPP_JSTATE_CANCELED);
}

// The orderly stop ends the running command the same way; nothing starts
// after it.
TEST_P(CommandStop, ServerStopEndsTheCommand) {
  ASSERT_NO_FATAL_FAILURE(StartJob(1));
  testing::internal::CaptureStderr();
  stop_job_processing(*printer_);
  EXPECT_EQ(WaitForJob(1, IPP_JSTATE_ABORTED, 3000), IPP_JSTATE_ABORTED);
  std::string log = testing::internal::GetCapturedStderr();
  ExpectCommandGone(log);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandStop, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.title); });

// A command that exits but leaves a process holding its standard error
// does not keep its job processing for ever: what it left gets the grace
// period to finish its status lines, then it is killed and the job
// completes.
class CommandLeftovers : public AdoptingJobServer {};

TEST_F(CommandLeftovers, ProcessLeftHoldingTheStatusPipeIsKilled) {
  CommandStopGraceMs = 300;
  settings_.print_command = WriteCommand("leaves", R"(
sleep 1000 &
echo $! > "$1.child"
echo "INFO: printed" >&2
exit 0
)");
  Serve();
  testing::internal::CaptureStderr();
  ASSERT_EQ(PrintPdf("%PDF-1.4 x\n"), 1);
  pid_t child = ReadPid(spool_dir_ + "/1-untitled.pdf.child");
  EXPECT_EQ(WaitForJob(1, IPP_JSTATE_COMPLETED, 3000), IPP_JSTATE_COMPLETED);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Ends(child));
  EXPECT_NE(log.find("[Job 1] Killing what command"), std::string::npos) << log;
  std::shared_lock guard(printer_->lock);
  EXPECT_EQ(JobById(1)->message.value_or(""), " printed") << "its status lines still count";
}

// A command that exits leaving a process in a session of its own (a
// daemon, here one that ignores SIGTERM): the process is killed and reaped
// when the job ends.
TEST_F(CommandLeftovers, DetachedProcessEndsWithTheJob) {
  CommandStopGraceMs = 300;
  settings_.print_command = WriteCommand("detaches", R"(
setsid sh -c 'trap "" TERM; echo $$ > "$0.child"; exec sleep 1000' "$1" > /dev/null 2>&1 &
while [ ! -s "$1.child" ]; do sleep 0.01; done
exit 0
)");
  Serve();
  ASSERT_EQ(PrintPdf("%PDF-1.4 x\n"), 1);
  pid_t child = ReadPid(spool_dir_ + "/1-untitled.pdf.child");
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitForJob(1, IPP_JSTATE_COMPLETED, 3000), IPP_JSTATE_COMPLETED);
  EXPECT_TRUE(Ends(child)) << "the detached process outlived its job";
  KillIfAlive(child);
}

// SIGTERM to the real binary while a command runs: the server signals the
// command's process group and exits at once with status 0, leaving neither
// the command nor its child behind, in the group or detached from it.
class ServerStopWithCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ServerStopWithCommand, SignalLeavesNoCommandBehind) {
  std::string dir = test::MakeTempDir("qp-command");
  std::string command = dir + "/command";
  test::WriteFile(command, std::string("#!/bin/sh\n") + GetParam().script, 0755);
  test::BinaryServer server;
  ASSERT_TRUE(server.Start({"-c", command, "-f", "application/pdf"}));
  HttpPtr http = test::ConnectIppWithin(server.port(), 5);
  IppPtr request = test::NewIppRequest(IPP_OP_PRINT_JOB, server.port());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "application/pdf");
  ASSERT_EQ(cupsSendRequest(http.get(), request.get(), "/ipp/print", CUPS_LENGTH_VARIABLE),
            HTTP_STATUS_CONTINUE);
  ASSERT_EQ(cupsWriteRequestData(http.get(), "%PDF-1.4 x\n", 11), HTTP_STATUS_CONTINUE);
  IppPtr printed(cupsGetResponse(http.get(), "/ipp/print"));
  ASSERT_EQ(ippGetStatusCode(printed.get()), IPP_STATUS_OK);
  std::string spool = server.spool_dir() + "/1-untitled.pdf";
  pid_t pid = ReadPid(spool + ".pid");
  pid_t child = ReadPid(spool + ".child");
  ASSERT_GT(pid, 0);
  ASSERT_GT(child, 0);

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(server.StopCleanly(SIGTERM)) << server.Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Ends(pid)) << "the command outlived the server";
  EXPECT_TRUE(Ends(child)) << "the command's child outlived the server";
  KillIfAlive(pid);
  KillIfAlive(child);
  test::RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Commands, ServerStopWithCommand,
                         ::testing::Values(kCommands[0], kDetachedChild),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace quillpost
