// The cleanup journal against a real cupsd of the test's own, listening on
// the test build's printing-system socket: the daemon's start-up pass, the
// retry pass across a cupsd that is down for a while, and the sweep of
// queues the journal does not know.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper_paths.h"
#include "helper_test_env.h"
#include "printing_system.h"
#include "private_cupsd.h"
#include "queue_journal.h"

namespace quillpost::helper::test {
namespace {

using namespace std::chrono_literals;

const std::string kKey(64, 'a');
constexpr char kLease[] = "1D2C3B4A-0000-4000-8000-000000000001";

Json Record(uid_t uid) { return {{"uid", uid}, {"accountKey", kKey}, {"lease", kLease}}; }

std::chrono::steady_clock::time_point g_now;
std::chrono::steady_clock::time_point TestNow() { return g_now; }

class CleanupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon and cupsd run as root";
    ResetTestRoot();
    std::string why;
    ASSERT_TRUE(cupsd_.Start(&why)) << why;
  }
  void TearDown() override {
    daemon_.Stop(SIGKILL);
    SetCleanupClock(nullptr);
    ResetTestRoot();
  }

  // A raw queue on an IPP device; nothing is ever sent to it.
  void AddQueue(const std::string& name,
                const std::string& device = "ipp://localhost:8631/ipp/print") {
    RunLpadmin({"-p", name, "-E", "-v", device});
    ASSERT_TRUE(cupsd_.HasQueue(name)) << name;
  }

  quillpost::test::PrivateCupsd cupsd_{paths::PrintingSystemSocket()};
  quillpost::test::BackgroundProcess daemon_;
};

TEST_F(CleanupFixture, DaemonStartDeletesTheQueuesOfADeadDaemon) {
  const std::string stale = "Quillpost_501_aaaaaaaaaaaaaaaa";
  const std::string gone = "Quillpost_502_aaaaaaaaaaaaaaaa";  // already deleted: not found
  AddQueue(stale);
  quillpost::test::WriteFile(paths::CleanupJournal(),
                             Json{{stale, Record(501)}, {gone, Record(502)}}.dump(), 0600);

  ASSERT_TRUE(daemon_.Start({kHelperBinary, "--daemon"}));
  // The socket is made only after the start-up pass.
  struct stat info {};
  for (int i = 0; i < 1000 && ::lstat(paths::HelperSocket().c_str(), &info) != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(::lstat(paths::HelperSocket().c_str(), &info), 0) << daemon_.Stderr();

  EXPECT_FALSE(cupsd_.HasQueue(stale));
  EXPECT_EQ(quillpost::test::ReadFile(paths::CleanupJournal()), "{}");
  // The start-up pass removed the stale queue and forgot the one already
  // gone; nothing failed.
  const std::string log = daemon_.Stderr();
  EXPECT_NE(log.find(" info: Removed queue " + stale + " of uid 501.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(" warning: "), std::string::npos) << log;
  EXPECT_EQ(log.find(" error: "), std::string::npos) << log;
}

TEST_F(CleanupFixture, FailedDeletionIsRetriedUntilCupsIsBack) {
  const std::string name = "Quillpost_501_aaaaaaaaaaaaaaaa";
  AddQueue(name);
  LoadJournal();
  PlaceRecordForTesting(name, Record(501));
  SetCleanupClock(&TestNow);
  g_now = std::chrono::steady_clock::time_point(1000h);

  cupsd_.Stop();
  auto pass = [] {
    ::testing::internal::CaptureStderr();
    RetryCleanup();
    return ::testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(pass(),
            "Quillpost queue cleanup failed (attempt 1): Cannot connect to the CUPS printing "
            "service. Queue " +
                name + " of uid 501 is left for retry.\n");
  g_now += 10s;
  EXPECT_EQ(pass(),
            "Quillpost queue cleanup failed (attempt 2): Cannot connect to the CUPS printing "
            "service. Queue " +
                name + " of uid 501 is left for retry.\n");

  std::string why;
  ASSERT_TRUE(cupsd_.Start(&why)) << why;
  ASSERT_TRUE(cupsd_.HasQueue(name));
  g_now += 19s;
  EXPECT_EQ(pass(), "");
  EXPECT_TRUE(cupsd_.HasQueue(name)) << "retried before its time";
  g_now += 1s;
  EXPECT_EQ(pass(), "Removed queue " + name + " of uid 501.\n");
  EXPECT_FALSE(cupsd_.HasQueue(name));
  EXPECT_EQ(quillpost::test::ReadFile(paths::CleanupJournal()), "{}");
}

TEST_F(CleanupFixture, SweepDeletesOnlyUnjournaledQueuesOfTheSchemeOnThisMachine) {
  struct Queue {
    std::string name;
    std::string device;
    bool after_501;  // still there after the sweep for uid 501
    bool after_all;  // still there after the sweep for every owner
  };
  const Queue queues[] = {
      {"Quillpost_501_0123456789abcdef", "ipp://localhost:9999/ipp/print", false, false},
      {"Quillpost_501_1123456789abcdef", "ipp://127.0.0.1:631/ipp/print", false, false},
      {"Quillpost_501_2123456789abcdef", "ipp://printer.example:631/ipp/print", true, true},
      {"Quillpost_501_3123456789abcdef", "ipp://localhost:631/ipp/other", true, true},
      {"Quillpost_501_4123456789abcdef", "ipps://localhost:631/ipp/print", true, true},
      {"Quillpost_502_0123456789abcdef", "ipp://localhost:631/ipp/print", true, false},
      {"Quillpost_0502_0123456789abcdef", "ipp://localhost:631/ipp/print", true, true},
      {"Quillpost_501_0123456789abcde", "ipp://localhost:631/ipp/print", true, true},
      {"Quillpost_501_aaaaaaaaaaaaaaaa", "ipp://localhost:631/ipp/print", true, true},  // journaled
  };
  for (const Queue& queue : queues) AddQueue(queue.name, queue.device);
  LoadJournal();
  PlaceRecordForTesting("Quillpost_501_aaaaaaaaaaaaaaaa", Record(501));

  RemoveUnjournaledQueues(501);
  for (const Queue& queue : queues)
    EXPECT_EQ(cupsd_.HasQueue(queue.name), queue.after_501) << queue.name;
  RemoveUnjournaledQueues(0);
  for (const Queue& queue : queues)
    EXPECT_EQ(cupsd_.HasQueue(queue.name), queue.after_all) << queue.name;
}

}  // namespace
}  // namespace quillpost::helper::test
