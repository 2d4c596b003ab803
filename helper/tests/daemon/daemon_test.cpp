// The daemon as root with every path under the test root: start-up, the
// lock, the socket, the connection limit and what each kind of peer gets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <regex>

#include "connection_slots.h"
#include "helper_paths.h"
#include "helper_test_env.h"
#include "message_channel.h"
#include "service_connection.h"
#include "unix_address.h"

namespace quillpost::helper::test {
namespace {

using namespace std::chrono_literals;
using quillpost::test::BackgroundProcess;

// Starts the real helper binary as a background daemon, sends it raw request lines over its Unix
// socket, and compares the JSON replies, the log lines on stderr and the files left on disk with
// exact expectations. Tests on DaemonFixture get an emptied test root first, and start the daemon
// themselves so that they can prepare files beforehand. A health request at the end of a test
// shows that the same daemon survived what was done to it. The last two tests need no daemon: they
// drive the slot counter and the socket address builder directly.
constexpr char kGeneration[] = "5B0A4C1E-7D2F-4E3A-9B1C-0123456789AB";

class DaemonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    ResetTestRoot();
  }
  void TearDown() override {
    // The daemon is killed before its root is emptied, so it can't write files there during the
    // removal.
    daemon_.Stop(SIGKILL);
    ResetTestRoot();
  }

  void StartDaemon() {
    quillpost::test::RunOptions options;
    options.env["QUILLPOST_HELPER_GENERATION"] = kGeneration;
    ASSERT_TRUE(daemon_.Start({kHelperBinary, "--daemon"}, options));
    // Start returns before the socket is ready, so this retries for about five seconds (500 tries,
    // 10 ms apart).
    for (int i = 0; i < 500 && !ConnectRaw(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ConnectRaw()) << daemon_.Stderr();
  }

  // One request on a fresh connection, as the installer's probe sends it.
  std::optional<Json> Ask(const std::string& line) {
    platform::UniqueFd connection = Connect();
    if (!connection) return std::nullopt;
    // A daemon that stays silent makes the read fail after five seconds instead of hanging the
    // test.
    timeval timeout{5, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::write(connection.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return std::nullopt;
    }
    return Receive(connection.get());
  }

  std::optional<Json> AskHealth() { return Ask("{\"operation\":\"installation-health\"}\n"); }

  BackgroundProcess daemon_;
};

// Replies are compared whole, so a missing or extra key fails, and so does the empty optional Ask
// returns when it can't connect or send.
const Json kHealthy = {{"ok", true}, {"version", 1}, {"generation", kGeneration}};

TEST_F(DaemonFixture, AnswersTheInstallersHealthProbe) {
  StartDaemon();
  EXPECT_EQ(AskHealth(), kHealthy);

  struct stat info {};
  ASSERT_EQ(::lstat(paths::HelperSocket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Connecting to a Unix socket needs write permission on it, so mode 0666 lets every local user
  // reach the daemon; who gets served is decided after the connection.
  EXPECT_EQ(info.st_mode & 07777, 0666);
  ASSERT_EQ(::lstat(paths::DaemonLock().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600);
}

TEST_F(DaemonFixture, GenerationIsEmptyWhenUnset) {
  // StartDaemon would set the generation variable, so this test starts the process itself and
  // repeats the wait.
  ASSERT_TRUE(daemon_.Start({kHelperBinary, "--daemon"}));
  for (int i = 0; i < 500 && !ConnectRaw(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(AskHealth(), (Json{{"ok", true}, {"version", 1}, {"generation", ""}}));
}

TEST_F(DaemonFixture, RootMayOnlyAskForHealthAndBadLinesNeverStopIt) {
  StartDaemon();
  struct Case {
    std::string line;
    std::string message;
  };
  // A line that isn't a JSON object is invalid, while an object without a usable operation is
  // unsupported; the right name inside an array doesn't count. The last case has no newline, so
  // the daemon must refuse on size alone and not wait for the line to end.
  const Case cases[] = {
      {"{\"operation\":\"status\"}\n", "Unsupported installer request."},
      {"{\"operation\":[\"installation-health\"]}\n", "Unsupported installer request."},
      {"{}\n", "Unsupported installer request."},
      {"[1,2]\n", "Invalid helper request."},
      {"\n", "Invalid helper request."},
      {"{\"port\":{\"a\":[]}}\n", "Unsupported installer request."},
      {std::string(16384, '{'), "Helper request is too large."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(c.line), (Json{{"ok", false}, {"message", c.message}})) << c.line.substr(0, 40);
    // Each refusal is logged with its reason and who asked.
    EXPECT_TRUE(daemon_.WaitForStderr(
        "Quillpost printer helper: " + c.message + " (client uid 0, pid ", 5s));
  }
  EXPECT_EQ(AskHealth(), kHealthy);
}

TEST_F(DaemonFixture, ClientThatIsNotRootMustBeIdentified) {
  StartDaemon();
  // The signed relay, but started by this root test process rather than by
  // the application of its own user.
  quillpost::test::RunOptions as_nobody;
  as_nobody.stdin_data = "{\"operation\":\"installation-health\"}\n";
  auto result = quillpost::test::RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", kHelperBinary, "--client"},
                                            as_nobody);
  // A failure of setpriv itself could also end with a non-zero status, so it is ruled out before
  // the relay's result is judged.
  ASSERT_EQ(result.err.find("setpriv:"), std::string::npos) << result.err;
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(Lines(result.out),
            (std::vector<Json>{{{"ok", false}, {"message", "Client ownership mismatch."}}}));
  EXPECT_TRUE(daemon_.WaitForStderr(
      " warning: Quillpost printer helper: Client ownership mismatch. (client uid ", 5s));
  EXPECT_EQ(AskHealth(), kHealthy);
}

TEST_F(DaemonFixture, SecondDaemonIsRefusedAndTheFirstKeepsItsSocket) {
  StartDaemon();
  auto second = RunHelper({"--daemon"});
  EXPECT_EQ(second.exit_status, 1);
  // The daemon's lines carry their time (UTC) and level.
  EXPECT_TRUE(std::regex_match(second.err,
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                          "\\.[0-9]{3}Z error: Quillpost printer helper: Printer "
                                          "helper is already running\\.\n")))
      << second.err;
  EXPECT_EQ(
      Lines(second.out),
      (std::vector<Json>{{{"ok", false}, {"message", "Printer helper is already running."}}}));
  EXPECT_EQ(AskHealth(), kHealthy);
  // No exit status yet means the first process is still running.
  EXPECT_FALSE(daemon_.Poll().has_value());
}

TEST_F(DaemonFixture, StaleFileAtTheSocketPathIsReplaced) {
  // Binding to a path that already exists fails, so start-up has to clear the leftover first.
  quillpost::test::WriteFile(paths::HelperSocket(), "left over", 0644);
  StartDaemon();
  EXPECT_EQ(AskHealth(), kHealthy);
}

TEST_F(DaemonFixture, ConnectionsBeyondTheLimitAreClosedUnanswered) {
  StartDaemon();
  // Thirty-two connections that say nothing keep every permit busy.
  std::vector<platform::UniqueFd> busy;
  for (int i = 0; i < 32; ++i) {
    busy.push_back(ConnectRaw());
    ASSERT_TRUE(busy.back());
  }
  platform::UniqueFd extra = ConnectRaw();
  ASSERT_TRUE(extra);
  timeval timeout{5, 0};
  ::setsockopt(extra.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char byte;
  // Zero means end of stream; a reply byte would give 1 and the timeout -1, so both an answer and
  // a connection left open fail here.
  EXPECT_EQ(::read(extra.get(), &byte, 1), 0) << "the 33rd connection was not closed at once";

  // Once they go, the permits come back.
  busy.clear();
  std::optional<Json> reply;
  // The daemon needs a moment to notice the closed connections, so the request is repeated for up
  // to 100 rounds, 20 ms apart.
  for (int i = 0; i < 100 && reply != kHealthy; ++i) {
    std::this_thread::sleep_for(20ms);
    reply = AskHealth();
  }
  EXPECT_EQ(reply, kHealthy);
}

TEST_F(DaemonFixture, DamagedJournalIsPreservedAndTheDaemonStillStarts) {
  // The JSON breaks off inside its first key, as after an interrupted write.
  quillpost::test::WriteFile(paths::CleanupJournal(), "{\"Quillpost_501_", 0600);
  StartDaemon();
  EXPECT_EQ(AskHealth(), kHealthy);
  EXPECT_TRUE(daemon_.WaitForStderr(
      "Quillpost preserved an unreadable cleanup journal; stale queues will be reconciled when "
      "their owners reconnect.\n",
      5s));
  EXPECT_NE(::access(paths::CleanupJournal().c_str(), F_OK), 0);
}

TEST_F(DaemonFixture, UnsafeSupportDirectoryStopsStartUp) {
  ASSERT_EQ(::chmod(paths::SupportDirectory().c_str(), 0777), 0);
  auto result = RunHelper({"--daemon"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find(" error: Quillpost printer helper: Unsafe helper directory "
                            "permissions.\n"),
            std::string::npos)
      << result.err;
}

TEST(ConnectionSlots, AFewPerUserAndTheLastOneForRoot) {
  ConnectionSlots slots;
  std::list<ConnectionSlots::Slot> held;
  auto take = [&](uid_t uid) {
    auto slot = slots.Take(uid);
    if (slot) held.push_back(std::move(*slot));
    // Moving the slot out leaves the optional engaged, so this still tells whether one was
    // granted.
    return slot.has_value();
  };
  struct Step {
    const char* what;
    uid_t uid;
    int times;
    int taken;  // of those
  };
  // The sums fill the table exactly: 4 + 6 × 4 + 3 = 31 slots for ordinary users, then one for
  // root makes 32.
  const Step steps[] = {
      {"one user gets four", 1000, 5, 4},
      {"seven more users, four each, but one slot stays free", 1001, 4, 4},
      {"", 1002, 4, 4},
      {"", 1003, 4, 4},
      {"", 1004, 4, 4},
      {"", 1005, 4, 4},
      {"", 1006, 4, 4},
      {"the last user gets three", 1007, 4, 3},
      {"that one is root's", 0, 2, 1},
  };
  for (const auto& step : steps) {
    int taken = 0;
    for (int i = 0; i < step.times; ++i) taken += take(step.uid) ? 1 : 0;
    EXPECT_EQ(taken, step.taken) << step.what << " (" << step.uid << ")";
  }
  // A slot given back can be taken again, by its user or by root.
  held.erase(held.begin());
  // User 1000 is back at four and all 32 slots are busy, so the next attempt fails.
  EXPECT_TRUE(take(1000));
  EXPECT_FALSE(take(1000));
  // These two are user 1000's newest slot and root's, leaving 30 busy. Root and user 1008 then
  // bring the count back to 32.
  held.pop_back();
  held.pop_back();
  EXPECT_TRUE(take(0));
  EXPECT_TRUE(take(1008));
  EXPECT_FALSE(take(1009));  // all 32 busy
  EXPECT_FALSE(take(0));
}

TEST(HelperSocketAddress, PathsThatDoNotFitAreRefusedNotCut) {
  // One byte stays free for the terminating zero; one more character must be refused.
  const std::string fits(sizeof(sockaddr_un::sun_path) - 1, 'a');
  auto address = UnixAddress(fits);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->sun_family, AF_UNIX);
  EXPECT_EQ(std::string(address->sun_path), fits);
  EXPECT_FALSE(UnixAddress(fits + "a"));
  EXPECT_FALSE(UnixAddress(""));
  // Read as a C string, this would end at the zero byte and name /run/a, a different path.
  EXPECT_FALSE(UnixAddress(std::string("/run/a\0b", 8)));
}

}  // namespace
}  // namespace quillpost::helper::test
