// Two private cupsds at once, as two test runs would start them: each has
// its own queues, socket and port, and stopping one leaves the other.
#include "private_cupsd.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quillpost::test {
namespace {

TEST(PrivateCupsd, TwoAtOnceNeverMeet) {
  if (::geteuid() != 0) GTEST_SKIP() << "cupsd runs as root";
  PrivateCupsd first, second;
  std::string why;
  ASSERT_TRUE(first.Start(&why)) << why;
  ASSERT_TRUE(second.Start(&why)) << why;
  EXPECT_NE(first.socket_path(), second.socket_path());
  EXPECT_NE(first.port(), second.port());

  RunResult added = first.Command(
      "/usr/sbin/lpadmin", {"-p", "qp-only-here", "-E", "-v", "ipp://127.0.0.1:9/ipp/print"});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  EXPECT_TRUE(first.HasQueue("qp-only-here"));
  EXPECT_FALSE(second.HasQueue("qp-only-here"));

  // A queue survives its cupsd's restart; the other cupsd runs on.
  first.Stop();
  EXPECT_FALSE(first.HasQueue("qp-only-here"));
  ASSERT_TRUE(first.Start(&why)) << why;
  EXPECT_TRUE(first.HasQueue("qp-only-here"));
  EXPECT_EQ(second.Command("/usr/bin/lpstat", {"-r"}).out, "scheduler is running\n");
}

}  // namespace
}  // namespace quillpost::test
