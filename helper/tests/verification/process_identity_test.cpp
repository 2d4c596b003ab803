// The Linux process-identity layer: peer credentials, process descriptors
// and /proc snapshots, checked against this test process and its children.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "peer_credentials.h"
#include "process.h"
#include "process_snapshot.h"

namespace quillpost::platform {
namespace {

TEST(PlatformProcess, PeerCredentialsNameTheConnectingProcess) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd a(ends[0]), b(ends[1]);
  auto peer = PeerCredentialsOf(a.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->gid, ::getegid());

  UniqueFd handle = PeerProcessHandle(a.get());
  ASSERT_TRUE(handle);
  EXPECT_EQ(ProcessHandlePid(handle.get()), ::getpid());
}

TEST(PlatformProcess, CredentialsOfSomethingThatIsNoSocketFail) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd a(ends[0]), b(ends[1]);
  EXPECT_FALSE(PeerCredentialsOf(a.get()));
  EXPECT_FALSE(PeerProcessHandle(a.get()));
}

TEST(PlatformProcess, SnapshotOfThisProcess) {
  auto snapshot = SnapshotProcess(::getpid());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->pid, ::getpid());
  EXPECT_EQ(snapshot->uid, ::geteuid());
  EXPECT_EQ(snapshot->parent, ::getppid());
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  EXPECT_EQ(snapshot->path, std::string(exe, n));
  EXPECT_GT(snapshot->start_seconds, 1500000000);
  EXPECT_LE(snapshot->start_seconds, ::time(nullptr));
  EXPECT_GE(snapshot->start_microseconds, 0);
  EXPECT_LT(snapshot->start_microseconds, 1000000);
  // The same process gives the same snapshot.
  EXPECT_EQ(SnapshotProcess(::getpid()), snapshot);
}

// The kernel's boot time in /proc/stat follows the wall clock. A mount
// namespace of the child's own shows it a /proc/stat whose "btime" moved by
// an hour, as a clock step would: the snapshots must not move with it.
TEST(PlatformProcess, SnapshotStaysTheSameAcrossAClockStep) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  const std::string stat = quillpost::test::ReadFile("/proc/stat");
  const size_t at = stat.find("\nbtime ");
  ASSERT_NE(at, std::string::npos);
  const size_t end = stat.find('\n', at + 1);
  const long long btime = std::stoll(stat.substr(at + 7, end - at - 7));
  const std::string stepped_text =
      stat.substr(0, at) + "\nbtime " + std::to_string(btime - 3600) + stat.substr(end);
  const std::string dir = quillpost::test::MakeTempDir("qp-btime");
  quillpost::test::WriteFile(dir + "/stat", stepped_text, 0644);

  pid_t child = ::fork();
  if (child == 0) {
    auto before = SnapshotProcess(::getppid());
    if (!before) ::_exit(2);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((dir + "/stat").c_str(), "/proc/stat", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(3);
    }
    // The step is visible to this process...
    if (quillpost::test::ReadFile("/proc/stat") != stepped_text) ::_exit(4);
    // ...but its snapshots do not move.
    auto after = SnapshotProcess(::getppid());
    ::_exit(after && *after == *before ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  quillpost::test::RemoveTree(dir);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no mount namespace here";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the snapshot moved; 2: no snapshot; 4: no step seen";
}

// A process id that passed to another process, as happens with a print
// server that exits while its session is set up: a watch opened by id alone
// names the newcomer; one pinned to the start time first seen refuses. In a
// process-id namespace of the test's own, where the id can be handed on.
TEST(PlatformProcess, AnIdTakenOverByAnotherProcessIsNeverTheOneWatched) {
  if (::geteuid() != 0) GTEST_SKIP() << "a process-id namespace needs root";
  const pid_t outer = ::fork();
  if (outer == 0) {
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(3);
    const pid_t init = ::fork();
    if (init == 0) {
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", 0, nullptr) != 0) {
        ::_exit(3);
      }
      auto start = [] {
        const pid_t child = ::fork();
        if (child == 0) {
          ::pause();
          ::_exit(0);
        }
        return child;
      };
      const pid_t first = start();
      auto seen = SnapshotProcess(first);
      ::kill(first, SIGKILL);
      ::waitpid(first, nullptr, 0);
      // A start time of another clock tick, and the same id again.
      ::usleep(30000);
      quillpost::test::WriteFile("/proc/sys/kernel/ns_last_pid", std::to_string(first - 1));
      const pid_t second = start();
      if (!seen || second != first) ::_exit(4);
      // What a watch opened by id alone gets: the newcomer, alive.
      UniqueFd by_id(static_cast<int>(::syscall(SYS_pidfd_open, first, 0)));
      const bool newcomer = by_id && ProcessHandlePid(by_id.get()) == first;
      UniqueFd pinned = OpenProcessHandle(first, seen->start_seconds, seen->start_microseconds);
      ::kill(second, SIGKILL);
      ::waitpid(second, nullptr, 0);
      ::_exit(!newcomer ? 6 : pinned ? 1 : 0);
    }
    int status = 0;
    if (init < 0 || ::waitpid(init, &status, 0) != init || !WIFEXITED(status)) ::_exit(5);
    ::_exit(WEXITSTATUS(status));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(outer, &status, 0), outer);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no namespaces here";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the pinned watch took the newcomer; 4: the id was not handed on; 6: no plain watch";
}

TEST(PlatformProcess, GoneProcessesHaveNoSnapshotAndNoHandle) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  auto running = SnapshotProcess(child);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(SnapshotProcess(child));
  if (running) {
    EXPECT_FALSE(OpenProcessHandle(child, running->start_seconds, running->start_microseconds));
  }
  EXPECT_FALSE(SnapshotProcess(0));
  EXPECT_FALSE(SnapshotProcess(-1));
}

TEST(PlatformProcess, HandleNeedsTheRightStartTime) {
  auto self = SnapshotProcess(::getpid());
  ASSERT_TRUE(self);
  UniqueFd handle = OpenProcessHandle(::getpid(), self->start_seconds, self->start_microseconds);
  ASSERT_TRUE(handle);
  EXPECT_EQ(ProcessHandlePid(handle.get()), ::getpid());
  EXPECT_FALSE(OpenProcessHandle(::getpid(), self->start_seconds + 1, self->start_microseconds));
}

TEST(PlatformProcess, HandleReportsExitOfItsProcess) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[1]);
    char byte;
    ::read(ready[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[0]);
  auto snapshot = SnapshotProcess(child);
  ASSERT_TRUE(snapshot);
  UniqueFd handle = OpenProcessHandle(child, snapshot->start_seconds, snapshot->start_microseconds);
  ASSERT_TRUE(handle);
  EXPECT_EQ(ProcessHandlePid(handle.get()), child);
  ::close(ready[1]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(ProcessHandlePid(handle.get()), 0);
}

}  // namespace
}  // namespace quillpost::platform
