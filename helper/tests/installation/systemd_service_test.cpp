// The helper as a systemd service, through the real "--install" and
// "--uninstall", on a systemd of the tests' own (tests/support/
// namespaced-systemd): enabled and ready, restarted after a crash, running
// again after a reboot without any command, printing through a private
// cupsd, and gone after the removal; a crashed installation still rolls
// back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "build_settings.h"
#include "helper_paths.h"
#include "helper_test_env.h"
#include "private_cupsd.h"
#include "signed_copies.h"
#include "test_account.h"

namespace quillpost::helper::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillpost::test::ReadFile;
using quillpost::test::RunResult;
using quillpost::test::WriteFile;

const std::string kUnit = build::kServiceUnit;
const std::string kKey = "0123456789abcdef" + std::string(48, 'b');

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(100ms)) {
    if (condition()) return true;
  }
  return condition();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class SystemdService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "booting systemd needs root";
    struct stat info {};
    if (::lstat("/run/systemd/system", &info) == 0) {
      GTEST_SKIP() << "systemd is this machine's init; the namespaced one needs the cgroups";
    }
    auto account = quillpost::test::UnprivilegedAccount();
    ASSERT_TRUE(account) << "no unprivileged test account";
    account_ = *account;

    quillpost::test::RemoveTree(kState);
    fs::create_directories(kState + "/tmp");
    ::chmod((kState + "/tmp").c_str(), 01777);
    // What the test makes for the namespace's processes lies where they
    // see it, not in the host's /tmp.
    ::setenv("TMPDIR", (kState + "/tmp").c_str(), 1);
    RemoveInstallation();
    ResetTestRoot();
    std::string why;
    ASSERT_TRUE(cupsd_.Start(&why)) << why;
    pam_.emplace(ReadFile(QP_PAM_BUILD_TREE_CONFIG));

    release_ = quillpost::test::MakeTempDir("qp-release");
    ::chmod(release_.c_str(), 0755);
    SignedCopy(kHelperBinary, Helper(), kOurTeam, build::kHelperIdentifier);
    SignedCopy(QP_PAM_MODULE_BINARY, release_ + "/pam-quillpost.so", kOurTeam,
               build::kPamModuleIdentifier);
    Boot();
  }
  void TearDown() override {
    if (::geteuid() != 0) return;
    Systemd({"stop", kState});
    pam_.reset();
    RemoveInstallation();
    ResetTestRoot();
    quillpost::test::RemoveTree(kState);
    ::unsetenv("TMPDIR");
  }

  // The host's /tmp is not the namespace's: the helper socket's directory
  // and the build tree are taken along when they lie there.
  void Boot() {
    auto booted = Systemd({"boot", kState, QP_BUILD_TREE, ParentOf(paths::HelperSocket())});
    ASSERT_EQ(booted.exit_status, 0) << booted.err;
  }
  // The printing system starts again with the machine, as on a real
  // reboot: a cupsd that ran on would carry state from before it (CUPS
  // 2.4.2 was seen to fail on the first queue made after a queue was made
  // and deleted within the same second, under load).
  void Reboot() {
    ASSERT_EQ(Systemd({"stop", kState}).exit_status, 0);
    cupsd_.Stop();
    std::string why;
    ASSERT_TRUE(cupsd_.Start(&why)) << why;
    Boot();
  }

  static RunResult Systemd(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{QP_NAMESPACED_SYSTEMD};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    quillpost::test::RunOptions options;
    options.timeout = 120s;
    return quillpost::test::RunProcess(argv, options);
  }
  // `command` run as root inside the namespaces.
  static RunResult Inside(const std::vector<std::string>& command,
                          const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{"run", kState, "/usr/bin/env"};
    for (const auto& [key, value] : env) argv.push_back(key + "=" + value);
    argv.insert(argv.end(), command.begin(), command.end());
    return Systemd(argv);
  }
  static std::string Systemctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{paths::Systemctl()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Trimmed(Inside(command).out);
  }
  static std::string Property(const std::string& name) {
    return Systemctl({"show", "--value", "--property=" + name, kUnit});
  }
  // The daemon's process id inside the namespaces; "0" when none runs.
  static std::string MainPid() { return Property("MainPID"); }

  std::string Helper() const { return release_ + "/quillpost-printer-helper"; }
  RunResult Run(const std::string& operation, const std::map<std::string, std::string>& env = {}) {
    return Inside({Helper(), operation}, env);
  }
  // The unit as the namespace sees it, in its private /etc/systemd/system.
  static std::string UnitFile() { return kState + "/etc-systemd/" + kUnit; }

  static std::string ParentOf(const std::string& path) { return fs::path(path).parent_path(); }
  static void RemoveInstallation() {
    for (const std::string& path :
         {ParentOf(paths::ToolsDirectory()), ParentOf(paths::PamConfiguration())}) {
      quillpost::test::RemoveTree(path);
    }
  }

  // One session of the signed test application, started inside the
  // namespaces as the test account: its print server, its relay and the
  // daemon's answer. Returns the relay, waiting for the end of the
  // session; `queue` gets the session's queue name.
  std::unique_ptr<PipedProcess> Session(std::string* spool) {
    const std::string dir = quillpost::test::MakeTempDir("qp-systemd-session");
    ::chown(dir.c_str(), account_.uid, account_.gid);
    ::chmod(dir.c_str(), 0755);
    const std::string secret_file = dir + "/secret";
    WriteFile(secret_file, quillpost::test::RandomSecret(), 0600);
    ::chown(secret_file.c_str(), account_.uid, account_.gid);
    *spool = dir + "/spool";
    ::mkdir(spool->c_str(), 0700);
    ::chown(spool->c_str(), account_.uid, account_.gid);
    const int port = quillpost::test::FreeTcpPort();

    std::vector<std::string> argv{QP_NAMESPACED_SYSTEMD, "run", kState, "/usr/bin/env",
                                  "QUILLPOST_IPP_AUTH_FILE=" + secret_file};
    const auto as_user =
        AsUser(account_.uid, account_.gid,
               {kBundleApplication, "--server", dir + "/pids", kBundleServer, "-k", "-p",
                std::to_string(port), "-d", *spool, "--pam-service", pam_->name(), "-n",
                "localhost", "Private Printer", "--", kHelperBinary, "--client"});
    argv.insert(argv.end(), as_user.begin(), as_user.end());
    auto relay = std::make_unique<PipedProcess>(argv);
    long long app_pid = 0, server_pid = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
          std::ifstream pids(dir + "/pids");
          return static_cast<bool>(pids >> app_pid >> server_pid);
        },
        20s));
    EXPECT_TRUE(quillpost::test::WaitForTcp("127.0.0.1", port, 10s));
    const std::string secret = ReadFile(secret_file);
    relay->Write(Json{{"operation", "session"},
                      {"accountKey", kKey},
                      {"secret", secret},
                      {"port", port},
                      {"printerPID", server_pid}}
                     .dump() +
                 "\n");
    return relay;
  }
  std::string Queue() const {
    return "Quillpost_" + std::to_string(account_.uid) + "_" + kKey.substr(0, 16);
  }

  static inline const std::string kState = QP_SYSTEMD_TEST_STATE;
  quillpost::test::Account account_;
  quillpost::test::PrivateCupsd cupsd_{paths::PrintingSystemSocket()};
  std::optional<quillpost::test::PamServiceFile> pam_;
  std::string release_;
};

TEST_F(SystemdService, TheInstalledUnitSurvivesCrashesAndRebootsUntilUninstalled) {
  auto installed = Run("--install");
  ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
  EXPECT_EQ(Systemctl({"is-enabled", kUnit}), "enabled");
  EXPECT_EQ(Systemctl({"is-active", kUnit}), "active");
  const std::string unit = ReadFile(UnitFile());
  for (const char* line : {"Type=notify\n", "Restart=always\n", "RestartSec=10\n",
                           "WantedBy=multi-user.target\n", "ProtectSystem=strict\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  }
  EXPECT_FALSE(fs::exists(paths::LaunchDaemonDefinition()));
  EXPECT_EQ(Trimmed(Run("--service-info").out).substr(0, 16), "manager=systemd\n");

  // The daemon's lines reach the journal with their priority.
  const std::string journal =
      Inside({"/bin/journalctl", "--no-pager", "-o", "cat", "--priority=notice", "-u", kUnit}).out;
  EXPECT_NE(journal.find("serving " + paths::HelperSocket()), std::string::npos) << journal;

  // systemd starts a daemon killed outright again after the throttle.
  const std::string first = MainPid();
  ASSERT_NE(first, "0");
  ASSERT_EQ(Inside({"/bin/kill", "-9", first}).exit_status, 0);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string now = MainPid();
        return now != "0" && now != first && Systemctl({"is-active", kUnit}) == "active";
      },
      30s))
      << Systemctl({"status", "--no-pager", kUnit});
  {
    std::string spool;
    auto relay = Session(&spool);
    ASSERT_TRUE(relay->WaitForOutputLine(30s));
    EXPECT_TRUE(cupsd_.HasQueue(Queue()));
    relay->CloseInput();
    auto replies = Lines(relay->Finish().out);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["queueName"], Queue());
    EXPECT_EQ(replies[1], (Json{{"ok", true}, {"removed", true}}));
  }

  // After a reboot the daemon runs again without anyone asking, and a
  // session prints.
  Reboot();
  EXPECT_EQ(Systemctl({"is-active", kUnit}), "active");
  {
    std::string spool;
    auto relay = Session(&spool);
    ASSERT_TRUE(relay->WaitForOutputLine(30s)) << Systemctl({"status", "--no-pager", kUnit});
    const std::string document = spool + "/../page.urf";
    const std::string data = std::string("UNIRAST\0", 8) + "Quillpost under systemd\n";
    WriteFile(document, data, 0644);
    auto printed = RunAsUser(account_.uid, account_.gid,
                             {"/usr/bin/env", "CUPS_SERVER=" + cupsd_.socket_path(), "/usr/bin/lp",
                              "-d", Queue(), document},
                             "");
    EXPECT_EQ(printed.exit_status, 0) << printed.out << printed.err;
    EXPECT_TRUE(WaitUntil(
        [&] {
          for (const auto& entry : fs::directory_iterator(spool)) {
            if (ReadFile(entry.path()) == data) return true;
          }
          return false;
        },
        30s))
        << cupsd_.ErrorLog();
    relay->CloseInput();
    relay->Finish();
  }

  auto removed = Run("--uninstall");
  ASSERT_EQ(removed.exit_status, 0) << removed.out << removed.err;
  EXPECT_FALSE(fs::exists(UnitFile()));
  EXPECT_FALSE(fs::exists(kState + "/etc-systemd/multi-user.target.wants/" + kUnit));
  EXPECT_EQ(Systemctl({"is-active", kUnit}), "inactive");
  EXPECT_EQ(MainPid(), "0");
  EXPECT_FALSE(fs::exists(paths::InstalledHelper()));
  EXPECT_FALSE(cupsd_.HasQueue(Queue()));
}

TEST_F(SystemdService, AnInstallerKilledMidwayIsRolledBackUnderSystemd) {
  ASSERT_EQ(Run("--install").exit_status, 0);
  const std::string unit = ReadFile(UnitFile());
  const std::string generation = Property("Environment");
  // A changed PAM configuration makes the next run a full installation.
  WriteFile(paths::PamConfiguration(), "# edited\n", 0644);

  auto killed = Run("--install", {{"QP_TEST_INSTALLER_CRASH_AT", "activated"}});
  EXPECT_NE(killed.exit_status, 0);
  EXPECT_NE(ReadFile(UnitFile()), unit) << "the new unit was in place";
  EXPECT_NE(Property("Environment"), generation);

  // The next run rolls back first: the old unit, running again, and the
  // edited file; then it fails where it was told to.
  auto failed = Run("--install", {{"QP_TEST_INSTALLER_FAIL_AT", "pending"}});
  EXPECT_EQ(failed.exit_status, 1) << failed.err;
  EXPECT_EQ(ReadFile(UnitFile()), unit);
  EXPECT_EQ(ReadFile(paths::PamConfiguration()), "# edited\n");
  EXPECT_EQ(Property("Environment"), generation);
  EXPECT_EQ(Systemctl({"is-active", kUnit}), "active");
  EXPECT_FALSE(fs::exists(paths::BackupDirectory()));
}

}  // namespace
}  // namespace quillpost::helper::test
