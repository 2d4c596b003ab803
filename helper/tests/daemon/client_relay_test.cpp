// The client relay against peers the test runs on the helper socket: a
// scripted root daemon, a daemon that is not root, and no daemon at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>

#include "helper_paths.h"
#include "helper_test_env.h"
#include "install_lock.h"
#include "message_channel.h"
#include "printing_disabled.h"
#include "test_account.h"
#include "unix_address.h"

namespace quillpost::helper::test {
namespace {

using quillpost::test::WriteFile;

// Runs the helper with "--client" and plays the other end of its socket. Where a daemon is wanted,
// a ScriptedPeer gets a lambda that reads the request and sends replies over the connection, and
// the test then compares the relay's output and exit status with what was sent. Values that a
// lambda records are checked only after the peer's scope has ended. The tests without a daemon
// arrange files under the test root and expect a coded reply with exit status 3 instead.
const Json kStatusRequest = {{"operation", "status"}};
// The peers of the session tests read this request and drop it, so no check here depends on its
// values coming through.
const Json kSessionRequest = {{"operation", "session"},
                              {"accountKey", std::string(64, 'a')},
                              {"secret", std::string(64, 'b')},
                              {"port", 8631},
                              {"printerPID", 4242}};
const Json kSessionReply = {{"ok", true}, {"queueName", "Quillpost-aaaa"}, {"version", 2}};
const Json kSessionEnd = {{"ok", true}, {"removed", true}};

// The root is reset on both sides of a test because a leftover marker, state file or socket would
// change what the relay answers in the next one.
class RelayFixture : public ::testing::Test {
 protected:
  void SetUp() override { ResetTestRoot(); }
  void TearDown() override { ResetTestRoot(); }
};

// Everything the relay writes to the socket until it closes it.
std::string ReadUntilClosed(int connection) {
  // If the relay neither writes nor closes for ten seconds, the read fails and the loop ends, so
  // the peer cannot hang for good.
  timeval timeout{10, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string bytes;
  char buffer[256];
  // Both 0, for a closed connection, and -1, for an error or the timeout, end the loop; the bytes
  // read so far are returned.
  for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

TEST_F(RelayFixture, OneRequestOneReply) {
  struct Case {
    Json reply;
    int status;
  };
  // The last reply has no "ok" at all. It is still printed unchanged, but the relay exits with 1:
  // only a reply with "ok" true counts as success.
  for (const Case& c : {Case{{{"ok", true}, {"version", 2}, {"buildVersion", 4}}, 0},
                        Case{{{"ok", false}, {"message", "Untrusted printer client."}}, 1},
                        Case{{{"version", 2}}, 1}}) {
    // This stays empty if the peer never receives a request, so the comparison after the scope
    // fails in that case too.
    std::optional<Json> received;
    {
      ScriptedPeer peer([&](int connection) {
        received = Receive(connection);
        Send(connection, c.reply);
      });
      auto result = RunHelper({"--client"}, JSON(kStatusRequest) + "\n");
      EXPECT_EQ(result.exit_status, c.status);
      EXPECT_EQ(Lines(result.out), (std::vector<Json>{c.reply}));
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(received, kStatusRequest);
  }
}

TEST_F(RelayFixture, SessionEndedByClosingInput) {
  std::string after_reply;
  {
    ScriptedPeer peer([&](int connection) {
      Receive(connection);
      Send(connection, kSessionReply);
      // The relay says "stop" once the application lets go of it.
      char stop[5];
      // All five bytes must come from one read. With fewer, the string is left empty and the
      // comparison with "stop\n" fails.
      after_reply.assign(stop, ::read(connection, stop, sizeof stop) == 5 ? 5 : 0);
      Send(connection, kSessionEnd);
    });
    HelperProcess relay({"--client"});
    relay.Write(JSON(kSessionRequest) + "\n");
    relay.CloseInput();
    auto result = relay.Finish();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(Lines(result.out), (std::vector<Json>{kSessionReply, kSessionEnd}));
  }
  EXPECT_EQ(after_reply, "stop\n");
}

TEST_F(RelayFixture, SessionEndedByWritingAnything) {
  std::string sent;
  {
    ScriptedPeer peer([&](int connection) {
      Receive(connection);
      Send(connection, kSessionReply);
      char stop[5];
      // The byte the application writes is not passed on: the peer must see "stop\n", just as when
      // the input is closed.
      sent.assign(stop, ::read(connection, stop, sizeof stop) == 5 ? 5 : 0);
      Send(connection, Json{{"ok", false}, {"message", "Cannot remove printer queue."}});
    });
    HelperProcess relay({"--client"});
    relay.Write(JSON(kSessionRequest) + "\n");
    // The pause gives the relay time to take the request line first, so that the extra byte
    // arrives as input during the session and not together with the request.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    relay.Write("x");
    auto result = relay.Finish();
    // A final failure makes the relay fail.
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(Lines(result.out).size(), 2u);
  }
  EXPECT_EQ(sent, "stop\n");
}

TEST_F(RelayFixture, SessionEndedByTheDaemon) {
  std::string from_relay;
  // The relay is started before the peer exists, and its request is written only once the peer is
  // there. This order works because the relay needs a request before it has any reason to connect.
  HelperProcess relay({"--client"});
  {
    ScriptedPeer peer([&](int connection) {
      Receive(connection);
      Send(connection, kSessionReply);
      Send(connection, kSessionEnd);
      // Reading on until the relay closes catches anything it sends after the final message. A
      // session that the daemon ended must not be answered with "stop".
      from_relay = ReadUntilClosed(connection);
    });
    relay.Write(JSON(kSessionRequest) + "\n");
    // Standard input stays open: the relay must not wait for it.
    auto result = relay.Finish();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(Lines(result.out), (std::vector<Json>{kSessionReply, kSessionEnd}));
  }
  EXPECT_EQ(from_relay, "");
}

TEST_F(RelayFixture, DaemonClosingWithoutFinalMessage) {
  ScriptedPeer peer([&](int connection) {
    Receive(connection);
    Send(connection, kSessionReply);
  });
  HelperProcess relay({"--client"});
  relay.Write(JSON(kSessionRequest) + "\n");
  auto result = relay.Finish();
  // A successful session reply is not enough for status 0; the final message must follow. Standard
  // error stays empty because a reply was already printed, unlike when the daemon leaves before
  // replying at all.
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(Lines(result.out), (std::vector<Json>{kSessionReply}));
  EXPECT_EQ(result.err, "");
}

TEST_F(RelayFixture, FailedSessionReplyEndsAtOnce) {
  const Json refused = {{"ok", false}, {"message", "Printer installation is not complete."}};
  ScriptedPeer peer([&](int connection) {
    Receive(connection);
    Send(connection, refused);
  });
  HelperProcess relay({"--client"});
  relay.Write(JSON(kSessionRequest) + "\n");
  // The input is still open here, as no session began that the application could end. The relay
  // has to exit on the refusal alone.
  auto result = relay.Finish();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(Lines(result.out), (std::vector<Json>{refused}));
}

TEST_F(RelayFixture, DaemonGoneBeforeReplying) {
  ScriptedPeer peer([&](int connection) { Receive(connection); });
  auto result = RunHelper({"--client"}, JSON(kStatusRequest) + "\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Quillpost printer helper: Printer helper disconnected.\n");
  EXPECT_EQ(Lines(result.out),
            (std::vector<Json>{{{"ok", false}, {"message", "Printer helper disconnected."}}}));
}

TEST_F(RelayFixture, ReplyGivenBeforeTheRequestWasReadIsStillPrinted) {
  // A daemon refuses untrusted clients without reading their request.
  const Json refusal = {{"ok", false}, {"message", "Untrusted printer client."}};
  ScriptedPeer peer([&](int connection) { Send(connection, refusal); });
  Json request = kStatusRequest;
  // The padding makes a request of about 16,036 bytes, large but below the 16384 that the relay
  // refuses as too large. The peer reads none of it, so the relay must go on to read the reply
  // even if sending the request fails.
  request["padding"] = std::string(16000, 'p');
  auto result = RunHelper({"--client"}, JSON(request) + "\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Lines(result.out), (std::vector<Json>{refusal}));
}

TEST_F(RelayFixture, DaemonThatIsNotRootIsNotTrusted) {
  // One byte is enough to set this, so the check also covers a request that was sent only in part.
  // The relay has to examine its peer before it writes.
  std::atomic<bool> served = false;
  {
    ScriptedPeer peer([&](int connection) { served = !ReadUntilClosed(connection).empty(); },
                      65534);
    auto result = RunHelper({"--client"}, JSON(kStatusRequest) + "\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Quillpost printer helper: Untrusted printer helper service.\n");
    EXPECT_EQ(
        Lines(result.out),
        (std::vector<Json>{{{"ok", false}, {"message", "Untrusted printer helper service."}}}));
  }
  EXPECT_FALSE(served) << "the request went to an untrusted daemon";
}

// What the relay answers when no daemon listens, by what lies on disk.
struct UnreachableCase {
  // The label is shown when a row fails. The arrange function runs on a freshly reset root, and
  // the code also selects the message text to expect.
  const char* what;
  std::function<void()> arrange;
  const char* code;
};

TEST_F(RelayFixture, NoDaemonGivesCodedReplies) {
  const std::string marker = paths::DisabledMarker();
  const std::string state = paths::InstallationState();
  constexpr char kDisabledText[] =
      "Printing support was removed by an administrator. Use Enable Printing Support in "
      "Quillpost to reinstall it.";
  constexpr char kUnavailableText[] =
      "The installed printer service is unavailable. Please restart Quillpost or contact support.";
  constexpr char kSetupText[] = "Quillpost printer setup or repair is required.";
  // Declared outside the table because the lock must outlive the arrange function that takes it
  // and stay held while the relay runs.
  std::optional<InstallationLock> install_lock;
  // The order of precedence shows in the rows: a valid marker wins over a damaged installation,
  // while a marker that others can write, or that is a directory, counts as no marker and leads to
  // "setup-required".
  const UnreachableCase cases[] = {
      {"nothing installed", [] {}, "setup-required"},
      {"marker", [&] { WriteFile(marker, "", 0644); }, "service-disabled"},
      {"marker over a damaged installation",
       [&] {
         WriteFile(marker, "", 0600);
         WriteFile(state, "not json");
       },
       "service-disabled"},
      {"marker writable by others", [&] { WriteFile(marker, "", 0666); }, "setup-required"},
      {"marker is a directory", [&] { ::mkdir(marker.c_str(), 0755); }, "setup-required"},
      {"damaged installation", [&] { WriteFile(state, "not json"); }, "repair-required"},
      {"stale socket file",
       [&] {
         // Bound once, never listened on: connecting is refused.
         platform::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         auto address = UnixAddress(paths::HelperSocket());
         ASSERT_EQ(
             ::bind(stale.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
       },
       "setup-required"},
      {"installer at work", [&] { install_lock.emplace(LockInstallation()); },
       "service-unavailable"},
  };
  for (const auto& c : cases) {
    ResetTestRoot();
    c.arrange();
    auto result = RunHelper({"--client"}, JSON(kStatusRequest) + "\n");
    // Released before the next row, so that the lock cannot turn that row's answer into
    // "service-unavailable".
    install_lock.reset();
    const std::string code = c.code;
    // "setup-required" and "repair-required" share one text, so only the code tells them apart.
    const char* text = code == "service-disabled"      ? kDisabledText
                       : code == "service-unavailable" ? kUnavailableText
                                                       : kSetupText;
    // Status 3 sets these coded replies apart from the ordinary failures, which end with 1.
    EXPECT_EQ(result.exit_status, 3) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(Lines(result.out),
              (std::vector<Json>{{{"ok", false}, {"code", code}, {"message", text}}}))
        << c.what;
  }
}

// The install lock is root's alone; a relay of the user learns that an
// installer is at work from the note the installer leaves, which counts only
// while the process it names runs.
TEST_F(RelayFixture, AUserLearnsOfARunningInstallerFromItsNote) {
  // Only root can start the relay as another account.
  if (::geteuid() != 0) GTEST_SKIP() << "the relay runs as the test account";
  auto account = quillpost::test::UnprivilegedAccount();
  ASSERT_TRUE(account) << "no unprivileged test account";
  std::optional<InstallationLock> installer;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* code;
  };
  const Case cases[] = {
      {"installer at work", [&] { installer.emplace(LockInstallation()); }, "service-unavailable"},
      {"note of an installer that died",
       [&] {
         // The child exits at once and is waited for, because an unreaped child would keep its
         // process ID. After waitpid the note names a process that has ended.
         const pid_t gone = ::fork();
         if (gone == 0) ::_exit(0);
         ::waitpid(gone, nullptr, 0);
         WriteFile(paths::InstallerNote(), std::to_string(gone) + " 1700000000 0\n", 0644);
       },
       "setup-required"},
      {"note naming a live process that started at another time",
       [&] { WriteFile(paths::InstallerNote(), std::to_string(::getpid()) + " 1 0\n", 0644); },
       "setup-required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetTestRoot();
    c.arrange();
    struct stat lock {};
    // With mode 0600 the relay's account cannot open the lock file, so "service-unavailable" must
    // have come from the note.
    if (installer) {
      ASSERT_EQ(::lstat(paths::InstallLock().c_str(), &lock), 0);
      EXPECT_EQ(lock.st_mode & 07777, 0600u);
    }
    auto result = RunAsUser(account->uid, account->gid, {kHelperBinary, "--client"},
                            JSON(kStatusRequest) + "\n");
    installer.reset();
    EXPECT_EQ(result.exit_status, 3) << result.err;
    // If the relay printed nothing, at(0) throws and the test fails; a reply without a code
    // compares as an empty string.
    EXPECT_EQ(Lines(result.out).at(0).value("code", ""), c.code) << result.out;
  }
}

TEST_F(RelayFixture, DisabledTrustsOnlyARootOwnedPrivateFile) {
  const std::string marker = paths::DisabledMarker();
  EXPECT_FALSE(Disabled());
  WriteFile(marker, "", 0644);
  EXPECT_TRUE(Disabled());
  // Only the owner changes here. Content and mode stay as they were when the marker was accepted a
  // moment before.
  ASSERT_EQ(::chown(marker.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(Disabled());
  ::unlink(marker.c_str());
  // The link's target is normally a regular file owned by root, which would pass if the link were
  // followed. The link itself has to be refused.
  ASSERT_EQ(::symlink("/etc/hostname", marker.c_str()), 0);
  EXPECT_FALSE(Disabled());
}

}  // namespace
}  // namespace quillpost::helper::test
