// Printer sessions with real components: the signed test application starts
// the signed print server from its bundle and the relay, as an unprivileged
// test account; the daemon creates the private queue on a cupsd of the
// test's own, the test user prints to it through PAM, and the queue goes when
// the session ends, whatever ends it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "build_settings.h"
#include "helper_directory.h"
#include "helper_error.h"
#include "helper_paths.h"
#include "helper_test_env.h"
#include "printing_system.h"
#include "private_cupsd.h"
#include "signed_copies.h"
#include "test_account.h"
#include "unregister.h"

namespace quillpost::helper::test {
namespace {

using namespace std::chrono_literals;
using quillpost::test::WriteFile;

constexpr char kGeneration[] = "3C8E1F70-2A4B-4D6C-9E81-7B5A4C3D2E1F";
const std::string kKey = "0123456789abcdef" + std::string(48, 'a');

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

Json Failure(const std::string& message) { return {{"ok", false}, {"message", message}}; }
const Json kRemoved = {{"ok", true}, {"removed", true}};
Json Opened(const std::string& queue) {
  return {{"ok", true}, {"queueName", queue}, {"version", 2}};
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
    if (condition()) return true;
  }
  return condition();
}

// The attributes of `queue` that the session sets, as the printing system
// reports them to root.
struct QueueAttributes {
  std::string device_uri, info, policy, allowed;
  bool shared = true, accepting = false;
  int state = 0;
};
QueueAttributes Attributes(const std::string& queue) {
  HttpPtr http = ConnectCups();
  IppPtr request = Request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
  IppPtr response(cupsDoRequest(http.get(), request.release(), "/"));
  QueueAttributes found;
  if (!response) return found;
  auto text = [&](const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(response.get(), name, IPP_TAG_ZERO);
    std::string value;
    for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
      value += (i ? "," : "") + std::string(ippGetString(attribute, i, nullptr));
    }
    return value;
  };
  auto number = [&](const char* name, int fallback) {
    ipp_attribute_t* attribute = ippFindAttribute(response.get(), name, IPP_TAG_ZERO);
    if (!attribute) return fallback;
    return ippGetValueTag(attribute) == IPP_TAG_BOOLEAN ? ippGetBoolean(attribute, 0)
                                                        : ippGetInteger(attribute, 0);
  };
  found.device_uri = text("device-uri");
  found.info = text("printer-info");
  found.policy = text("printer-op-policy");
  found.allowed = text("requesting-user-name-allowed");
  found.shared = number("printer-is-shared", 1) != 0;
  found.accepting = number("printer-is-accepting-jobs", 0) != 0;
  found.state = number("printer-state", 0);
  return found;
}

// A directory the test account may use.
std::string AccountDir(const quillpost::test::Account& account, const std::string& prefix) {
  const std::string dir = quillpost::test::MakeTempDir(prefix);
  ::chown(dir.c_str(), account.uid, account.gid);
  ::chmod(dir.c_str(), 0755);
  return dir;
}

// A copy of the build's application bundle in `dir`, which the test may
// move or delete under a running application.
std::string CopyBundle(const std::string& dir) {
  const std::string bundle = dir + "/Quillpost.app";
  std::filesystem::copy(kTestBundle, bundle, std::filesystem::copy_options::recursive);
  return bundle;
}
std::string ApplicationIn(const std::string& bundle) {
  return bundle + "/Contents/MacOS/Quillpost";
}
std::string ServerIn(const std::string& bundle) {
  return bundle + "/Contents/Resources/static/mac-bin/quillpost-ipp-server";
}

// One run of the application: its print server, started from `server`
// on a port of its own and handing every document to the application's
// inbox, and its relay, waiting for the request.
class Application {
 public:
  struct Options {
    std::string application = kBundleApplication;
    std::string server = kBundleServer;
    bool loopback_only = true;
    bool own_server = true;                          // false: no server; the relay only
    std::vector<std::string> server_arguments = {};  // more options for the server
  };

  Application(const quillpost::test::Account& account, const std::string& pam_service,
              const Options& options)
      : dir_(AccountDir(account, "qp-session-app")), port_(quillpost::test::FreeTcpPort()) {
    secret_ = quillpost::test::RandomSecret();
    const std::string secret_file = dir_ + "/secret";
    WriteFile(secret_file, secret_, 0600);
    ::chown(secret_file.c_str(), account.uid, account.gid);
    for (const std::string& dir : {spool(), inbox()}) {
      ::mkdir(dir.c_str(), 0700);
      ::chown(dir.c_str(), account.uid, account.gid);
    }

    std::vector<std::string> argv{options.application};
    if (options.own_server) {
      argv.insert(argv.end(),
                  {"--inbox", inbox(), "--server", dir_ + "/pids", options.server, "-k", "-p",
                   std::to_string(port_), "-d", spool(), "--pam-service", pam_service});
      if (options.loopback_only) argv.insert(argv.end(), {"-n", "localhost"});
      argv.insert(argv.end(), options.server_arguments.begin(), options.server_arguments.end());
      argv.insert(argv.end(), {"Private Printer", "--"});
    }
    argv.insert(argv.end(), {kHelperBinary, "--client"});
    argv = AsUser(account.uid, account.gid, argv);
    argv.insert(argv.begin(), {"/usr/bin/env", "QUILLPOST_IPP_AUTH_FILE=" + secret_file});
    process_ = std::make_unique<PipedProcess>(argv);
    if (options.own_server) {
      WaitUntil([&] {
        std::ifstream pids(dir_ + "/pids");
        return static_cast<bool>(pids >> app_pid_ >> server_pid_);
      });
      quillpost::test::WaitForTcp("127.0.0.1", port_, 10s);
    }
  }
  ~Application() {
    if (server_pid_ > 0) ::kill(server_pid_, SIGKILL);
    process_.reset();
    quillpost::test::RemoveTree(dir_);
  }

  Json Request(const std::string& key = kKey) const {
    return {{"operation", "session"},
            {"accountKey", key},
            {"secret", secret_},
            {"port", port_},
            {"printerPID", server_pid_}};
  }
  void Send(const Json& request) { process_->Write(request.dump() + "\n"); }
  // Ends the application, as a user quitting it.
  void Quit() { ::kill(app_pid_, SIGTERM); }
  // Ends the session the application's ordinary way.
  void CloseRelayInput() { process_->CloseInput(); }
  void KillServer() { ::kill(server_pid_, SIGKILL); }
  // Waits for the relay's first reply line (the session's, once set up).
  bool Replied() { return process_->WaitForOutputLine(30s); }
  std::vector<Json> Replies() { return Lines(process_->Finish().out); }

  std::string spool() const { return dir_ + "/spool"; }
  std::string inbox() const { return dir_ + "/inbox"; }
  int port() const { return port_; }
  pid_t server_pid() const { return server_pid_; }
  const std::string& secret() const { return secret_; }

 private:
  std::string dir_;
  int port_;
  std::string secret_;
  pid_t app_pid_ = 0;
  pid_t server_pid_ = 0;
  std::unique_ptr<PipedProcess> process_;
};

class ServeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon and cupsd run as root";
    auto account = quillpost::test::UnprivilegedAccount();
    ASSERT_TRUE(account) << "no unprivileged test account";
    account_ = *account;
    queue_ = QueueOf(account_);
    RemoveInstallation();
    ResetTestRoot();
    Install();
    std::string why;
    ASSERT_TRUE(cupsd_.Start(&why)) << why;
    pam_.emplace(quillpost::test::ReadFile(QP_PAM_BUILD_TREE_CONFIG));
    ASSERT_TRUE(RestartDaemon());
  }
  void TearDown() override {
    daemon_.reset();
    pam_.reset();
    RemoveInstallation();
    ResetTestRoot();
  }

  // What an installer leaves: the four targets and the state of a complete
  // installation.
  void Install() {
    Directory(paths::ToolsDirectory());
    Directory(Parent(paths::PamConfiguration()));
    Directory(Parent(paths::LaunchDaemonDefinition()));
    WriteFile(paths::InstalledHelper(), "", 0755);
    WriteFile(paths::InstalledPamModule(), "", 0755);
    WriteFile(paths::PamConfiguration(), "auth required pam-quillpost.so\n");
    WriteFile(paths::LaunchDaemonDefinition(), "<plist/>\n");
    WriteFile(paths::InstallationState(),
              JSON({{"format", 1}, {"status", "ready"}, {"generation", kGeneration}}) + "\n", 0600);
  }

  // A process object of its own for every start, so each is killed.
  bool RestartDaemon() {
    daemon_ = std::make_unique<quillpost::test::BackgroundProcess>();
    if (StartDaemon(*daemon_, kGeneration)) return true;
    ADD_FAILURE() << daemon_->Stderr();
    return false;
  }

  std::unique_ptr<Application> Start(const Application::Options& options = {}) {
    return StartAs(account_, options);
  }
  std::unique_ptr<Application> StartAs(const quillpost::test::Account& account,
                                       const Application::Options& options = {}) {
    return std::make_unique<Application>(account, pam_->name(), options);
  }
  // True once `app`'s session has activated `queue`: lpadmin leaves it
  // rejecting jobs; activation opens it.
  static bool Activated(const std::string& queue, const Application& app) {
    const std::string device = "ipp://localhost:" + std::to_string(app.port()) + "/ipp/print";
    return WaitUntil([&] {
      // A scheduler that is briefly unreachable on a loaded machine is not
      // an answer yet.
      try {
        const QueueAttributes attributes = Attributes(queue);
        return attributes.accepting && attributes.device_uri == device;
      } catch (const HelperError&) {
        return false;
      }
    });
  }
  // The application asks for a session and gets its queue. The daemon
  // replies only after the queue is activated and its setup checks are
  // done; a session ended before that reply fails setup instead.
  std::unique_ptr<Application> Live(const Application::Options& options = {}) {
    auto app = Start(options);
    app->Send(app->Request());
    EXPECT_TRUE(Activated(queue_, *app)) << daemon_->Stderr();
    EXPECT_TRUE(app->Replied()) << daemon_->Stderr();
    return app;
  }
  static std::string QueueOf(const quillpost::test::Account& account) {
    return "Quillpost_" + std::to_string(account.uid) + "_0123456789abcdef";
  }
  // `account` prints `document` to `queue` with lp and its `options`.
  quillpost::test::RunResult Print(const quillpost::test::Account& account,
                                   const std::string& queue, const std::string& document,
                                   const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{"/usr/bin/env", "CUPS_SERVER=" + cupsd_.socket_path(),
                                  "/usr/bin/lp", "-d", queue};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(document);
    return RunAsUser(account.uid, account.gid, argv, "");
  }
  // A relay of its own for a request that is not a session.
  std::vector<Json> Ask(const Json& request) {
    auto result = RunAsUser(account_.uid, account_.gid,
                            {kBundleApplication, kHelperBinary, "--client"}, request.dump() + "\n");
    return Lines(result.out);
  }
  Json Journal() const {
    return Json::parse(quillpost::test::ReadFile(paths::CleanupJournal()), nullptr, false);
  }

  quillpost::test::Account account_;
  std::string queue_;
  quillpost::test::PrivateCupsd cupsd_{paths::PrintingSystemSocket()};
  std::optional<quillpost::test::PamServiceFile> pam_;
  std::unique_ptr<quillpost::test::BackgroundProcess> daemon_;
};

// Names of the files in `dir` whose whole content is `data`: the documents
// the print command handed over (hidden names are its work in progress).
std::vector<std::string> FilesEqualTo(const std::string& dir, const std::string& data) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
        quillpost::test::ReadFile(entry.path()) == data) {
      found.push_back(entry.path().filename());
    }
  }
  return found;
}

TEST_F(ServeSession, OwnerPrintsThroughThePrivateQueueUntilTheApplicationQuits) {
  auto app = Live();
  ASSERT_TRUE(cupsd_.HasQueue(queue_));
  const QueueAttributes queue = Attributes(queue_);
  // The printing system never shows the credentials; that they are there
  // the print below proves, which the server takes only with the secret.
  EXPECT_EQ(queue.device_uri, "ipp://localhost:" + std::to_string(app->port()) + "/ipp/print");
  EXPECT_EQ(queue.info, account_.name + " Quillpost File Printer");
  EXPECT_EQ(queue.policy, "authenticated");
  EXPECT_EQ(queue.allowed, account_.name);
  EXPECT_FALSE(queue.shared);
  EXPECT_TRUE(queue.accepting);
  EXPECT_EQ(Journal()[queue_]["accountKey"], kKey);

  // A document that begins like an Apple raster stream goes to the server
  // as it is, and the application's print command hands it over with the
  // choices the printer offers for it.
  const std::string dir = AccountDir(account_, "qp-session-doc");
  const std::string document = dir + "/page.urf";
  const std::string data = std::string("UNIRAST\0", 8) + "Quillpost session " + queue_ + "\n";
  WriteFile(document, data, 0644);
  auto printed = Print(account_, queue_, document,
                       {"-o", "sides=two-sided-long-edge", "-o", "print-color-mode=color"});
  EXPECT_EQ(printed.exit_status, 0) << printed.out << printed.err;
  std::vector<std::string> landed;
  EXPECT_TRUE(WaitUntil([&] { return !(landed = FilesEqualTo(app->inbox(), data)).empty(); }, 30s))
      << cupsd_.ErrorLog();
  if (!landed.empty()) {
    const std::string choices =
        quillpost::test::ReadFile(app->inbox() + "/" + landed[0] + ".choices");
    EXPECT_NE(choices.find("\nsides=two-sided-long-edge\n"), std::string::npos) << choices;
    EXPECT_NE(choices.find("\nprint-color-mode=color\n"), std::string::npos) << choices;
  }
  // Nobody else may use the queue.
  auto other = Print({"nobody", 65534, 65534}, queue_, document);
  EXPECT_NE(other.exit_status, 0) << other.out;

  app->Quit();
  EXPECT_EQ(app->Replies(), (std::vector<Json>{Opened(queue_), kRemoved}));
  EXPECT_FALSE(cupsd_.HasQueue(queue_));
  EXPECT_EQ(Journal(), Json::object());
  quillpost::test::RemoveTree(dir);
}

TEST_F(ServeSession, RefusedSessionsLeaveNoQueue) {
  // A server the application did not start, and a signed server outside
  // the application's bundle.
  const std::string dir = AccountDir(account_, "qp-session-servers");
  const int stranger_port = quillpost::test::FreeTcpPort();
  ::mkdir((dir + "/spool").c_str(), 0700);
  ::chown((dir + "/spool").c_str(), account_.uid, account_.gid);
  quillpost::test::BackgroundProcess stranger;
  ASSERT_TRUE(
      stranger.Start(AsUser(account_.uid, account_.gid,
                            {kBundleServer, "-n", "localhost", "-p", std::to_string(stranger_port),
                             "-d", dir + "/spool", "Stranger"})));
  ASSERT_TRUE(quillpost::test::WaitForTcp("127.0.0.1", stranger_port, 10s));
  const std::string elsewhere = dir + "/Elsewhere/quillpost-ipp-server";
  std::filesystem::create_directories(Parent(elsewhere));
  SignedCopy(QP_IPP_SERVER_BINARY, elsewhere, kOurTeam, build::kIppServerIdentifier);
  ::chmod(Parent(elsewhere).c_str(), 0755);

  const std::string invalid = "Invalid print service configuration.";
  const std::string owner = "Invalid printer owner.";
  auto set = [](const char* key, Json value) {
    return [key, value](Json& request) { request[key] = value; };
  };
  const std::string upper = "A" + kKey.substr(1);
  struct Case {
    const char* name;
    Application::Options options;
    std::function<void(Json&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"port 1023", {}, set("port", 1023), invalid},
      {"port 65536", {}, set("port", 65536), invalid},
      // Passes the range check; nothing listens there.
      {"port 65535",
       {},
       set("port", 65535),
       "Printer administration failed. Check the CUPS printing service."},
      {"secret with an uppercase digit", {}, set("secret", upper), invalid},
      {"secret of 63 digits", {}, set("secret", kKey.substr(1)), invalid},
      {"secret of 65 digits", {}, set("secret", kKey + "a"), invalid},
      {"secret missing", {}, [](Json& request) { request.erase("secret"); }, invalid},
      {"key with an uppercase digit", {}, set("accountKey", upper), owner},
      {"key of 63 digits", {}, set("accountKey", kKey.substr(1)), owner},
      {"key of 65 digits", {}, set("accountKey", kKey + "a"), owner},
      {"server not started by the application",
       {.own_server = false},
       [&](Json& request) {
         request["printerPID"] = stranger.pid();
         request["port"] = stranger_port;
       },
       "Print service ownership mismatch."},
      {"server outside the bundle",
       {.server = elsewhere},
       [](Json&) {},
       "Unexpected print server location."},
      {"server listening on all interfaces",
       {.loopback_only = false},
       [](Json&) {},
       "Print service is not listening on loopback."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app(account_, pam_->name(), c.options);
    Json request = app.Request();
    c.change(request);
    app.Send(request);
    EXPECT_EQ(app.Replies(), std::vector<Json>{Failure(c.message)});
    EXPECT_FALSE(cupsd_.HasQueue(queue_));
  }
  const Json journal = Journal();
  EXPECT_TRUE(journal.is_discarded() || journal == Json::object()) << journal;
  stranger.Stop(SIGKILL);
  quillpost::test::RemoveTree(dir);
}

TEST_F(ServeSession, SecondSessionOfTheAccountLeavesTheFirstAlone) {
  auto first = Live();
  auto second = Start();
  second->Send(second->Request());
  EXPECT_EQ(second->Replies(),
            std::vector<Json>{Failure("This account already has an active printer session.")});
  EXPECT_TRUE(cupsd_.HasQueue(queue_));
  EXPECT_EQ(Attributes(queue_).device_uri,
            "ipp://localhost:" + std::to_string(first->port()) + "/ipp/print");

  first->Quit();
  EXPECT_EQ(first->Replies().back(), kRemoved);
  EXPECT_FALSE(cupsd_.HasQueue(queue_));
}

// A record left by a daemon that died, which the start-up pass could not
// delete because the printing system was down.
TEST_F(ServeSession, StaleRecordIsReplacedUnlessItsAccountDiffers) {
  daemon_->Stop(SIGKILL);
  RunLpadmin({"-p", queue_, "-E", "-v", "ipp://localhost:9/ipp/print"});
  WriteFile(paths::CleanupJournal(),
            Json{{queue_,
                  {{"uid", account_.uid},
                   {"accountKey", kKey},
                   {"lease", "00000000-0000-4000-8000-000000000000"}}}}
                .dump(),
            0600);
  cupsd_.Stop();
  ASSERT_TRUE(RestartDaemon());
  std::string why;
  ASSERT_TRUE(cupsd_.Start(&why)) << why;
  ASSERT_TRUE(cupsd_.HasQueue(queue_));

  {
    auto app = Start();
    const std::string other_key = kKey.substr(0, 16) + std::string(48, 'b');
    app->Send(app->Request(other_key));
    EXPECT_EQ(app->Replies(), std::vector<Json>{Failure("Printer account identity conflict.")});
    EXPECT_TRUE(cupsd_.HasQueue(queue_));
  }
  auto app = Live();
  ASSERT_TRUE(cupsd_.HasQueue(queue_)) << daemon_->Stderr();
  EXPECT_EQ(Attributes(queue_).device_uri,
            "ipp://localhost:" + std::to_string(app->port()) + "/ipp/print");
  EXPECT_NE(Journal()[queue_]["lease"], "00000000-0000-4000-8000-000000000000");
  app->Quit();
  EXPECT_EQ(app->Replies().back(), kRemoved);
  EXPECT_EQ(Journal(), Json::object());
}

TEST_F(ServeSession, UnregisterRemovesTheLiveSessionsQueueAndLegacyQueues) {
  auto app = Live();
  const std::string legacy = account_.name + "_Quillpost_0123abcd_7";
  const std::string remote = account_.name + "_Quillpost_0123abcd";
  RunLpadmin({"-p", legacy, "-E", "-v", "ipp://127.0.0.1:8631/ipp/print"});
  RunLpadmin({"-p", remote, "-E", "-v", "ipp://printer.example:8631/ipp/print"});

  const Json unregistered = {{"ok", true}};
  EXPECT_EQ(Ask({{"operation", "unregister"}}), std::vector<Json>{unregistered});
  EXPECT_FALSE(cupsd_.HasQueue(queue_));
  EXPECT_FALSE(cupsd_.HasQueue(legacy));
  EXPECT_TRUE(cupsd_.HasQueue(remote));
  EXPECT_EQ(Journal(), Json::object());

  // The session itself ends as usual.
  app->Quit();
  EXPECT_EQ(app->Replies().back(), kRemoved);
}

TEST(LegacyQueues, OnlyPlainShortAccountNamesAreSwept) {
  struct Case {
    std::string user;
    bool swept;
  };
  const Case users[] = {
      {"alice", true},
      {"a-b_C9", true},
      {std::string(48, 'u'), true},
      {std::string(49, 'u'), false},
      {"first.last", false},
      {"first last", false},
      {"", true},
  };
  for (const auto& c : users) EXPECT_EQ(LegacyUserName(c.user), c.swept) << c.user;

  struct Name {
    const char* name;
    bool legacy;
  };
  const Name names[] = {
      {"alice_Quillpost_0123abcd", true},       {"alice_Quillpost_0123abcd_1", true},
      {"alice_Quillpost_0123abcd_12345", true}, {"alice_Quillpost_0123abcd_123456", false},
      {"alice_Quillpost_0123abcd_", false},     {"alice_Quillpost_0123ABCD", false},
      {"alice_Quillpost_0123abc", false},       {"alice_Quillpost_0123abcde", false},
      {"bob_Quillpost_0123abcd", false},        {"xalice_Quillpost_0123abcd", false},
  };
  for (const auto& c : names) EXPECT_EQ(LegacyQueue(c.name, "alice"), c.legacy) << c.name;
}

TEST_F(ServeSession, DaemonKilledDuringASessionLeavesNoQueueAfterItsRestart) {
  auto app = Live();
  daemon_->Stop(SIGKILL);
  EXPECT_TRUE(cupsd_.HasQueue(queue_));
  EXPECT_TRUE(Journal().contains(queue_));

  ASSERT_TRUE(RestartDaemon());
  EXPECT_FALSE(cupsd_.HasQueue(queue_));
  EXPECT_EQ(Journal(), Json::object());
  // The relay lost its daemon (perhaps before the session reply was
  // written): it never reports the queue removed.
  app->Quit();
  const auto replies = app->Replies();
  EXPECT_TRUE(replies.empty() || replies.back() != kRemoved);
}

TEST_F(ServeSession, EverySessionEndDeletesTheQueue) {
  // Each run starts from a bundle copy of its own, so the application may
  // lose its executable.
  struct Case {
    const char* name;
    std::function<void(Application&, const std::string& bundle)> end;
  };
  const Case cases[] = {
      {"the application closes the relay's input",
       [](Application& app, const std::string&) { app.CloseRelayInput(); }},
      {"the print server exits", [](Application& app, const std::string&) { app.KillServer(); }},
      {"the application's executable is deleted",
       [](Application&, const std::string& bundle) {
         std::filesystem::remove(ApplicationIn(bundle));
       }},
      {"the application is moved",
       [](Application&, const std::string& bundle) {
         std::filesystem::rename(bundle, bundle + ".moved");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = AccountDir(account_, "qp-session-bundle");
    const std::string bundle = CopyBundle(dir);
    {
      auto app = Live({.application = ApplicationIn(bundle), .server = ServerIn(bundle)});
      c.end(*app, bundle);
      EXPECT_EQ(app->Replies(), (std::vector<Json>{Opened(queue_), kRemoved}));
      EXPECT_FALSE(cupsd_.HasQueue(queue_));
      EXPECT_EQ(Journal(), Json::object());
    }
    quillpost::test::RemoveTree(dir);
  }
}

TEST_F(ServeSession, TwoUsersHaveSessionsOfTheirOwnAtOnce) {
  quillpost::test::ExtraAccount extra("quillpost-test2");
  ASSERT_TRUE(extra.account()) << "no second test account";
  struct User {
    quillpost::test::Account account;
    std::string queue;
    std::unique_ptr<Application> app;
  };
  User users[] = {{account_, queue_, nullptr},
                  {*extra.account(), QueueOf(*extra.account()), nullptr}};
  // Both ask before either queue exists.
  for (User& user : users) {
    user.app = StartAs(user.account);
    user.app->Send(user.app->Request());
  }
  for (const User& user : users) {
    EXPECT_TRUE(Activated(user.queue, *user.app)) << daemon_->Stderr();
    EXPECT_EQ(Attributes(user.queue).allowed, user.account.name);
    EXPECT_EQ(Journal()[user.queue]["uid"], user.account.uid);
  }

  // Each owner's document reaches that owner's own server; the other user
  // may print to neither queue.
  const std::string dir = quillpost::test::MakeTempDir("qp-session-docs");
  ::chmod(dir.c_str(), 0755);
  for (size_t i = 0; i < 2; ++i) {
    const User& user = users[i];
    const User& other = users[1 - i];
    SCOPED_TRACE(user.account.name);
    const std::string document = dir + "/" + user.account.name + ".urf";
    const std::string data = std::string("UNIRAST\0", 8) + "Quillpost for " + user.account.name;
    WriteFile(document, data, 0644);
    auto printed = Print(user.account, user.queue, document);
    EXPECT_EQ(printed.exit_status, 0) << printed.out << printed.err;
    EXPECT_NE(Print(other.account, user.queue, document).exit_status, 0);
    EXPECT_TRUE(WaitUntil([&] { return !FilesEqualTo(user.app->inbox(), data).empty(); }, 30s))
        << cupsd_.ErrorLog();
    EXPECT_TRUE(FilesEqualTo(other.app->inbox(), data).empty());
  }

  for (User& user : users) user.app->Quit();
  for (User& user : users) {
    EXPECT_EQ(user.app->Replies(), (std::vector<Json>{Opened(user.queue), kRemoved}));
    EXPECT_FALSE(cupsd_.HasQueue(user.queue));
    user.app.reset();  // its server goes before its account
  }
  EXPECT_EQ(Journal(), Json::object());
  quillpost::test::RemoveTree(dir);
}

TEST_F(ServeSession, QueueLeftByAFailedDeletionGoesOnceCupsIsBack) {
  auto app = Live();
  cupsd_.Stop();
  app->Quit();
  EXPECT_EQ(
      app->Replies(),
      (std::vector<Json>{Opened(queue_),
                         Failure("The print queue could not be removed; cleanup will retry.")}));
  EXPECT_TRUE(Journal().contains(queue_));

  std::string why;
  ASSERT_TRUE(cupsd_.Start(&why)) << why;
  // The retry pass runs every few seconds and backs off after a failure.
  EXPECT_TRUE(WaitUntil([&] { return !cupsd_.HasQueue(queue_); }, 40s)) << daemon_->Stderr();
  EXPECT_TRUE(WaitUntil([&] { return Journal() == Json::object(); }));
  const std::string log = daemon_->Stderr();
  // What was left, and that the retry pass took it, with the queue's name.
  for (const std::string& line :
       {" warning: Quillpost printer helper: The print queue could not be removed; cleanup will "
        "retry. (client uid " +
            std::to_string(account_.uid),
        " info: Removed queue " + queue_ + " of uid " + std::to_string(account_.uid) + ".\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find(app->secret()), std::string::npos);
}

// An account name that an allow-list would read as more than that one
// account (a list, a group, everyone) gets no queue.
TEST_F(ServeSession, AccountNamesThatWouldWidenTheAllowListGetNoQueue) {
  for (const char* name : {"qp,widen", "@qpwiden", "all"}) {
    SCOPED_TRACE(name);
    quillpost::test::ExtraAccount extra(name);
    ASSERT_TRUE(extra.account()) << "cannot make the account";
    {
      Application app(*extra.account(), pam_->name(), {});
      app.Send(app.Request());
      EXPECT_EQ(app.Replies(), std::vector<Json>{Failure("Unknown Linux user.")});
    }
    EXPECT_FALSE(cupsd_.HasQueue(QueueOf(*extra.account())));
  }
}

// The queue's PPD is made by root's printing system from what the user's
// print server reports. Text that the server took from a PPD the user chose,
// with a line break and PPD keywords in it, never becomes a line of that
// PPD: the server reports no text with control characters.
TEST_F(ServeSession, ServerTextNeverBecomesALineOfTheQueuesPpd) {
  const std::string dir = AccountDir(account_, "qp-session-ppd");
  const std::string ppd = dir + "/printer.ppd";
  WriteFile(ppd,
            "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
            "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
            "*PCFileName: \"QPTEST.PPD\"\n*Manufacturer: \"Quill\"\n*Product: \"(Test)\"\n"
            "*ModelName: \"Quill Test\"\n*ShortNickName: \"Quill Test\"\n"
            "*NickName: \"Quill Test\n*cupsFilter2: qp-injected\n*%\"\n"
            "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
            "*DefaultColorSpace: Gray\n*DefaultResolution: 600dpi\n"
            "*OpenUI *PageSize/Media Size: PickOne\n*DefaultPageSize: A4\n"
            "*PageSize A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
            "*DefaultImageableArea: A4\n*ImageableArea A4: \"18 36 577 806\"\n"
            "*DefaultPaperDimension: A4\n*PaperDimension A4: \"595 842\"\n",
            0644);
  auto app = Live({.server_arguments = {"-P", ppd, "-c", "/bin/true"}});
  ASSERT_TRUE(cupsd_.HasQueue(queue_)) << daemon_->Stderr();
  // What the server reports, asked as the printing system asks.
  const std::string uri = "ipp://localhost:" + std::to_string(app->port()) + "/ipp/print";
  http_t* http = httpConnect2("127.0.0.1", app->port(), nullptr, AF_UNSPEC,
                              HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000, nullptr);
  ASSERT_NE(http, nullptr);
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  IppPtr response(cupsDoRequest(http, request, "/ipp/print"));
  httpClose(http);
  ipp_attribute_t* model = ippFindAttribute(response.get(), "printer-make-and-model", IPP_TAG_TEXT);
  ASSERT_NE(model, nullptr) << cupsLastErrorString();
  EXPECT_STREQ(ippGetString(model, 0, nullptr), "Quill Test *cupsFilter2: qp-injected *%");
  const std::string generated =
      quillpost::test::ReadFile(cupsd_.PpdDirectory() + "/" + queue_ + ".ppd");
  ASSERT_FALSE(generated.empty());
  std::istringstream lines(generated);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("qp-injected") == std::string::npos) continue;
    // Only inside the model's own quoted names.
    EXPECT_TRUE(line.rfind("*ModelName: \"", 0) == 0 || line.rfind("*NickName: \"", 0) == 0 ||
                line.rfind("*ShortNickName: \"", 0) == 0)
        << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 2) << line;
  }
  app->Quit();
  EXPECT_EQ(app->Replies().back(), kRemoved);
  quillpost::test::RemoveTree(dir);
}

}  // namespace
}  // namespace quillpost::helper::test
