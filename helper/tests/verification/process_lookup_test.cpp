// What the daemon reads about processes and users, checked against this
// test process, a child that has exited and the password database.
#include "process_lookup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper_test_env.h"

namespace quillpost::helper::test {
namespace {

TEST(ProcessLookup, SnapshotOfARunningProcess) {
  const auto self = Process(::getpid());
  EXPECT_EQ(self.uid, ::geteuid());
  EXPECT_EQ(self.parent, ::getppid());
  EXPECT_EQ(self.path, std::string(QP_TEST_EXECUTABLE));
  EXPECT_EQ(Process(::getpid()), self);
}

TEST(ProcessLookup, GoneProcessIsNoLongerRunning) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  for (pid_t pid : {child, 0, -1}) {
    EXPECT_EQ(FailureOf([&] { Process(pid); }), "Printer process is no longer running.") << pid;
  }
}

TEST(ProcessLookup, UsernameFromThePasswordDatabase) {
  EXPECT_EQ(Username(0), "root");
  // No account has the largest id below the "no user" value.
  EXPECT_EQ(FailureOf([] { Username(static_cast<uid_t>(-2)); }), "Unknown Linux user.");
}

}  // namespace
}  // namespace quillpost::helper::test
