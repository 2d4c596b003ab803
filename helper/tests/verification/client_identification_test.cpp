// Whom the daemon serves: real relays, started by the signed application
// stand-in or otherwise, signed in every way that matters, connect to a real
// daemon running as root. Only the application's own relay of the same user
// gets past identification.
#include "client_identification.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "build_settings.h"
#include "helper_error.h"
#include "helper_test_env.h"
#include "signed_copies.h"
#include "test_account.h"

namespace quillpost::helper::test {
namespace {

using namespace std::chrono_literals;

constexpr char kGeneration[] = "0F9C3A52-61D4-4B7E-8A20-6C1D2E3F4A5B";
constexpr char kStatusRequest[] = "{\"operation\":\"status\"}\n";

// A refusal has no "code" key. The served reply in kServed also has ok false, so the missing key
// is what the first test uses to tell a refusal apart.
Json Failure(const std::string& message) { return {{"ok", false}, {"message", message}}; }

// What a served client asking for status gets from an empty test root.
const Json kServed = {{"ok", false},
                      {"code", "repair-required"},
                      {"message", "Printer installation is not complete. Please retry setup."}};

// Signing the copies is done once for the suite, while each test gets its own daemon and a reset
// test root. SetUpTestSuite runs before any SetUp can skip, so it repeats the root check; without
// root, dir_ stays empty and no copies exist.
class ClientIdentification : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    // The directory is opened to others because root creates it, while its programs run as the
    // unprivileged account.
    dir_ = quillpost::test::MakeTempDir("qp-identification");
    ::chmod(dir_.c_str(), 0755);
    SignedCopy(kHelperBinary, dir_ + "/relay-other-team", kOtherTeam, build::kHelperIdentifier);
    SignedCopy(kHelperBinary, dir_ + "/relay-as-server", kOurTeam, build::kIppServerIdentifier);
    UnsignedCopy(kHelperBinary, dir_ + "/relay-unsigned");
    TamperedCopy(kHelperBinary, dir_ + "/relay-tampered", "Quillpost Printer Helper");
    UnsignedCopy(kBundleApplication, dir_ + "/application-unsigned");
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) quillpost::test::RemoveTree(dir_);
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    auto account = quillpost::test::UnprivilegedAccount();
    if (!account) GTEST_SKIP() << "no unprivileged test account";
    account_ = *account;
    ResetTestRoot();
  }
  void TearDown() override {
    daemon_.Stop(SIGKILL);
    ResetTestRoot();
  }

  std::vector<std::string> AsTestUser(const std::vector<std::string>& argv) const {
    return AsUser(account_.uid, account_.gid, argv);
  }

  static inline std::string dir_;
  quillpost::test::Account account_;
  quillpost::test::BackgroundProcess daemon_;
};

TEST_F(ClientIdentification, OnlyTheSignedApplicationsOwnRelayIsServed) {
  ASSERT_TRUE(StartDaemon(daemon_, kGeneration)) << daemon_.Stderr();
  const std::string relay = kHelperBinary;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    Json reply;
  };
  // After any switch of user, the program named first becomes the relay's parent, which is where
  // the daemon looks for the application. In the shell row, the trailing exit keeps the shell
  // alive as that parent; a shell may otherwise replace itself with its last command. In the last
  // row the application runs as root and setpriv turns into the relay under the test account, so
  // the relay's uid matches the connection but its parent's uid is 0, and the ownership check
  // fails before the application's signature is looked at.
  const Case cases[] = {
      {"signed relay started by the signed application",
       AsTestUser({kBundleApplication, relay, "--client"}), kServed},
      {"relay started by a shell", AsTestUser({"/bin/sh", "-c", "\"$0\" --client; exit $?", relay}),
       Failure("Untrusted printer client.")},
      {"relay signed by another team",
       AsTestUser({kBundleApplication, dir_ + "/relay-other-team", "--client"}),
       Failure("Untrusted printer client.")},
      {"the print server's identifier connecting",
       AsTestUser({kBundleApplication, dir_ + "/relay-as-server", "--client"}),
       Failure("Untrusted printer client.")},
      {"unsigned relay", AsTestUser({kBundleApplication, dir_ + "/relay-unsigned", "--client"}),
       Failure("Untrusted printer client.")},
      {"relay with a tampered byte",
       AsTestUser({kBundleApplication, dir_ + "/relay-tampered", "--client"}),
       Failure("Untrusted printer client.")},
      {"unsigned application", AsTestUser({dir_ + "/application-unsigned", relay, "--client"}),
       Failure("Untrusted printer client.")},
      {"application of another user",
       {kBundleApplication, "/usr/bin/setpriv", "--reuid=" + std::to_string(account_.uid),
        "--regid=" + std::to_string(account_.gid), "--clear-groups", relay, "--client"},
       Failure("Client ownership mismatch.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillpost::test::RunOptions options;
    options.stdin_data = kStatusRequest;
    auto result = quillpost::test::RunProcess(c.argv, options);
    // A setpriv that failed by itself would also yield no proper reply; stopping here keeps that
    // apart from a refusal.
    ASSERT_EQ(result.err.find("setpriv:"), std::string::npos) << result.err;
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(Lines(result.out), std::vector<Json>{c.reply}) << result.err;
    // Only refusals pass this condition. The awaited log text ends before the uid's digits, and it
    // may arrive after the relay has exited, hence the wait.
    if (c.reply.contains("message") && !c.reply.contains("code")) {
      EXPECT_TRUE(daemon_.WaitForStderr(
          "Quillpost printer helper: " + c.reply["message"].get<std::string>() + " (client uid ",
          5s));
    }
  }
}

TEST_F(ClientIdentification, RelayWhoseApplicationExitedIsRefused) {
  ASSERT_TRUE(StartDaemon(daemon_, kGeneration)) << daemon_.Stderr();
  // The application leaves as soon as the relay runs; the relay, waiting
  // for its request, is re-parented to a process of root: this test process,
  // made the reaper of its orphaned descendants so that the new parent is
  // one whose executable the daemon can read on any host.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  PipedProcess application(AsTestUser({kBundleApplication, "--leave", kHelperBinary, "--client"}));
  // The request goes out only after the application is gone. If identification took place earlier,
  // ConfirmClient still finds that the relay's parent changed and raises the same ownership
  // message, so the expected reply holds either way.
  ASSERT_TRUE(application.WaitForExit(5s));
  application.Write(kStatusRequest);
  application.CloseInput();
  auto result = application.Finish();
  EXPECT_EQ(Lines(result.out), std::vector<Json>{Failure("Client ownership mismatch.")})
      << result.err;
  // Collects the re-parented relay, now a child of this process. WNOHANG makes the loop end on 0
  // while other children still run, instead of blocking on them.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// The team is a parameter of IdentifyClient, so it is called here in the test process with
// ScriptedPeer in the daemon's place. The second row is the control: the same relay and
// application pass with the configured team, so the first row's refusal comes from the empty team
// alone.
TEST_F(ClientIdentification, BuildWithoutATeamRefusesEveryClient) {
  struct Case {
    std::string team;
    std::string message;  // empty: identified
  };
  const Case cases[] = {
      {"", "The printer helper requires a Developer ID signed build."},
      {build::kSigningTeamIdentifier, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.team);
    // The daemon's identification, with the team of a build configured
    // without one, serving the very relay the daemon above serves.
    ScriptedPeer peer([&](int connection) {
      Json reply;
      try {
        const ClientRecord client = IdentifyClient(connection, c.team).record;
        reply = {{"ok", true},
                 {"uid", client.uid},
                 {"appPID", client.app_pid},
                 {"app", client.app.path}};
      } catch (const HelperError& error) {
        reply = Failure(error.message());
      }
      Send(connection, reply);
    });
    auto result = RunAsUser(account_.uid, account_.gid,
                            {kBundleApplication, kHelperBinary, "--client"}, kStatusRequest);
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    if (c.message.empty()) {
      EXPECT_EQ(lines[0]["ok"], true) << lines[0];
      EXPECT_EQ(lines[0]["uid"], account_.uid);
      // The application's id is not known beforehand; above 1 rules out an unset field and the
      // init process as parent.
      EXPECT_GT(lines[0]["appPID"].get<int>(), 1);
      EXPECT_EQ(lines[0]["app"], kBundleApplication);
    } else {
      EXPECT_EQ(lines[0], Failure(c.message));
    }
  }
}

}  // namespace
}  // namespace quillpost::helper::test
