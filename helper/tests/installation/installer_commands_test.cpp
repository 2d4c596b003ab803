// "--install", "--enable" and "--uninstall" run as root from a signed
// release directory, with the real supervisor running the installed daemon
// and a cupsd of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "build_settings.h"
#include "helper_paths.h"
#include "helper_test_env.h"
#include "private_cupsd.h"
#include "signed_copies.h"
#include "unique_fd.h"

namespace quillpost::helper {
namespace {

namespace fs = std::filesystem;
using quillpost::test::ReadFile;
using quillpost::test::WriteFile;
using test::kOurTeam;

// Runs the built helper as a child process from a temporary release directory and judges each
// command by its exit status, its output and what it leaves on disk. The fixture prepares the
// release and a private cupsd; a test then arranges a starting state, runs a command and looks at
// the installed files, often against a snapshot taken before. Environment variables make some runs
// crash, fail or give up early. The tests share the fixed locations from paths::, so Cleanup runs
// before and after each test, and the table-driven tests repeat it for every row.
const std::string kVersionText = "<key>CFBundleVersion</key>\n\t<string>4</string>";

// `source` with its embedded build number replaced, signed as `identifier`.
void SignedWithVersion(const std::string& source, const std::string& target,
                       const std::string& identifier, char version, const std::string& work) {
  std::string bytes = ReadFile(source);
  auto at = bytes.find(kVersionText);
  // The text has to occur in the binary byte for byte, newline and tab included. A failed
  // assertion ends only this function; the calling test goes on.
  ASSERT_NE(at, std::string::npos);
  // Nine characters, "</string>", follow the digit, so it stands ten from the end of the text. One
  // character replaces another, which leaves the length and every later offset in the binary
  // unchanged.
  bytes[at + kVersionText.size() - 10] = version;
  WriteFile(work, bytes, 0755);
  // Signed after the change, because a signature made earlier would not match the new bytes.
  test::SignedCopy(work, target, kOurTeam, identifier);
}

class InstallerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but gtest still calls TearDown, which
    // therefore has a root check of its own.
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
    // Comes first because the installation paths are fixed: a daemon or files left by an
    // interrupted run would otherwise count as this test's starting state.
    Cleanup();
    test::ResetTestRoot();
    std::string why;
    ASSERT_TRUE(cupsd_.Start(&why)) << why;
    fs::create_directories(fs::path(paths::Launchctl()).parent_path());
    // Copied for every test, since TearDown removes the directory and one test deletes the program
    // itself.
    fs::copy_file(QP_LAUNCHCTL_BINARY, paths::Launchctl(), fs::copy_options::overwrite_existing);
    release_ = quillpost::test::MakeTempDir("qp-release");
    test::SignedCopy(test::kHelperBinary, Helper(), kOurTeam, build::kHelperIdentifier);
    // The module goes beside the helper in the release directory; tests that need a bad release
    // replace just this file.
    test::SignedCopy(QP_PAM_MODULE_BINARY, release_ + "/pam-quillpost.so", kOurTeam,
                     build::kPamModuleIdentifier);
  }
  void TearDown() override {
    if (::geteuid() != 0) return;
    Cleanup();
    quillpost::test::RemoveTree(release_);
    // Removed last, because Cleanup above still needs this program to unload the daemon.
    quillpost::test::RemoveTree(fs::path(paths::Launchctl()).parent_path());
  }
  void Cleanup() {
    // The daemon is unloaded before its files go. The exit status is ignored, as often nothing is
    // loaded or the program is not there yet.
    quillpost::test::RunProcess(
        {paths::Launchctl(), "bootout", std::string("system/") + build::kHelperIdentifier});
    quillpost::test::RemoveTree(fs::path(paths::ToolsDirectory()).parent_path());
    quillpost::test::RemoveTree(fs::path(paths::LaunchDaemonDefinition()).parent_path());
    quillpost::test::RemoveTree(fs::path(paths::PamConfiguration()).parent_path());
  }

  std::string Helper() const { return release_ + "/quillpost-printer-helper"; }
  // Every entry below `directory`, relative to it.
  static std::set<std::string> Entries(const std::string& directory) {
    std::set<std::string> entries;
    // A directory that does not exist gives an empty set; the iterator below would throw on it.
    if (!fs::exists(directory)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
      entries.insert(fs::relative(entry.path(), directory));
    }
    return entries;
  }
  // An installation verifies and copies every component several times,
  // which a sanitizer build on a busy machine takes its time over.
  static quillpost::test::RunResult RunInstaller(const std::vector<std::string>& argv,
                                                 quillpost::test::RunOptions options = {}) {
    // Replaces any timeout the caller set; the other options, such as the environment, pass
    // through.
    options.timeout = std::chrono::minutes(3);
    return quillpost::test::RunProcess(argv, options);
  }
  quillpost::test::RunResult Run(const std::string& command) {
    return RunInstaller({Helper(), command});
  }
  // Fingerprint and Contents both walk this list, so a path added here is covered by every
  // before-and-after comparison.
  std::vector<std::string> Targets() const {
    return {paths::InstalledHelper(), paths::InstalledPamModule(), paths::PamConfiguration(),
            paths::LaunchDaemonDefinition(), paths::InstallationState()};
  }
  // Content, inode and modification time of every target: a rewrite shows.
  std::map<std::string, std::string> Fingerprint() const {
    std::map<std::string, std::string> out;
    for (const auto& target : Targets()) {
      struct stat info {};
      // A target that does not exist gets no entry, so creating or removing one also makes two
      // maps differ. lstat looks at a symbolic link itself and not at what it points to.
      if (::lstat(target.c_str(), &info) != 0) continue;
      // The form is inode, nanosecond part of the modification time, then content, as in
      // "812:500:# edited\n". The rollback test cuts at the second colon and depends on this
      // order.
      out[target] = std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_nsec) + ":" +
                    ReadFile(target);
    }
    return out;
  }
  // Content of every target that exists.
  std::map<std::string, std::string> Contents() const {
    // Leaves out inode and time, so a file that was replaced and then restored with the same bytes
    // compares equal. Use Fingerprint where even a rewrite must not happen.
    std::map<std::string, std::string> out;
    for (const auto& target : Targets()) {
      // symlink_status does not follow links, so a dangling link still counts as a target that
      // exists.
      if (fs::exists(fs::symlink_status(target))) out[target] = ReadFile(target);
    }
    return out;
  }
  // What "--installer-result" reports for `operation`.
  std::string Completion(const std::string& operation) {
    return quillpost::test::RunProcess({Helper(), "--installer-result", operation}).out;
  }
  bool Loaded() {
    return quillpost::test::RunProcess(
               {paths::Launchctl(), "print", std::string("system/") + build::kHelperIdentifier})
               .exit_status == 0;
  }

  // Only constructed with its socket path here; SetUp starts it after the root check, so a skipped
  // test starts no cupsd.
  quillpost::test::PrivateCupsd cupsd_{paths::PrintingSystemSocket()};
  std::string release_;
};

// The first run has to do everything, the second has to find nothing to do. Equal contents would
// not prove the latter, hence the comparison by Fingerprint.
TEST_F(InstallerCommands, InstallRunsTheNewDaemonAndAHealthyReinstallChangesNothing) {
  auto first = Run("--install");
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  EXPECT_TRUE(Loaded());
  EXPECT_EQ(ReadFile(paths::InstalledHelper()), ReadFile(Helper()));
  EXPECT_EQ(ReadFile(paths::PamConfiguration()),
            "# Quillpost private IPP transport\nauth required " + paths::ToolsDirectory() +
                "/pam-quillpost.so\naccount required " + paths::ToolsDirectory() +
                "/pam-quillpost.so\n");
  EXPECT_NE(ReadFile(paths::InstallationState()).find("\"ready\""), std::string::npos);
  // Staging and backup directories exist only during a run; either one left behind would mean that
  // the installation did not finish its work.
  EXPECT_FALSE(fs::exists(paths::StagingDirectory()));
  EXPECT_FALSE(fs::exists(paths::BackupDirectory()));

  const auto before = Fingerprint();
  auto again = Run("--install");
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_EQ(Fingerprint(), before);
  EXPECT_TRUE(Loaded());
}

// Three runs follow the first installation: one killed after it changed the files, one that rolls
// back and is then made to fail, and one left alone to succeed.
TEST_F(InstallerCommands, AnInstallerKilledMidwayIsRolledBackByTheNextOne) {
  ASSERT_EQ(Run("--install").exit_status, 0);
  // A changed PAM configuration makes the next run a full installation.
  WriteFile(paths::PamConfiguration(), "# edited\n", 0644);
  const auto edited = Fingerprint();

  quillpost::test::RunOptions crash;
  crash.env = {{"QP_TEST_INSTALLER_CRASH_AT", "activated"}};
  auto killed = RunInstaller({Helper(), "--install"}, crash);
  ASSERT_EQ(killed.term_signal, SIGKILL) << killed.err;
  // The edit is already gone, which shows that the kill came after new files were in place, so
  // there is something to roll back.
  EXPECT_NE(ReadFile(paths::PamConfiguration()), "# edited\n");

  // Recovery first restores every target byte for byte...
  quillpost::test::RunOptions fail;
  // The forced failure keeps this run from completing a new installation, so the files it leaves
  // are the ones recovery restored.
  fail.env = {{"QP_TEST_INSTALLER_FAIL_AT", "pending"}};
  auto failed = RunInstaller({Helper(), "--install"}, fail);
  EXPECT_EQ(failed.exit_status, 1);
  auto restored = Fingerprint();
  for (const auto& [path, print] : edited) {
    // Compares from the second colon on: "812:500:# edited\n" gives ":# edited\n". Inode and time
    // are dropped because a restored file may be a new one.
    EXPECT_EQ(print.substr(print.find(':', print.find(':') + 1)),
              restored[path].substr(restored[path].find(':', restored[path].find(':') + 1)))
        << path;
  }
  // ...and a clean run then installs.
  auto installed = Run("--install");
  ASSERT_EQ(installed.exit_status, 0) << installed.err;
  EXPECT_NE(ReadFile(paths::PamConfiguration()), "# edited\n");
  EXPECT_TRUE(Loaded());
}

// Covers a rollback within one run, where the installer itself notices the failure and undoes its
// work before it exits.
TEST_F(InstallerCommands, ADaemonThatNeverReportsItsGenerationRollsTheInstallationBack) {
  ASSERT_EQ(Run("--install").exit_status, 0);
  // A changed PAM configuration makes the next run a full installation.
  WriteFile(paths::PamConfiguration(), "# edited\n", 0644);
  const auto before = Contents();
  // The record of the first, successful installation. Every completion writes a new completionID,
  // so finding the same text at the end shows that the failed run wrote none.
  const std::string completion = Completion("--install");
  ASSERT_NE(completion.find("completionID"), std::string::npos) << completion;

  // With the daemon lock held elsewhere every daemon the supervisor starts
  // exits at once, so none ever answers the health probe.
  quillpost::test::RunProcess(
      {paths::Launchctl(), "bootout", std::string("system/") + build::kHelperIdentifier});
  // The lock lasts as long as this descriptor, so it is held to the end of the test. O_CLOEXEC
  // keeps the installer's process from inheriting it.
  platform::UniqueFd held(
      ::open(paths::DaemonLock().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  quillpost::test::RunOptions quick;
  // Shortens the wait for readiness to 400 ms, since this daemon will not become ready however
  // long the installer waits.
  quick.env = {{"QP_TEST_READINESS_WAIT_MS", "400"}};
  auto failed = RunInstaller({Helper(), "--install"}, quick);
  const std::string message =
      "The installed printer service did not become ready. Setup will roll back; please retry.";
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "Quillpost printer helper: " + message + "\n");
  // Parsing without exceptions turns malformed output into a discarded value, which fails the
  // comparison and does not throw.
  EXPECT_EQ(Json::parse(failed.out, nullptr, false), (Json{{"ok", false}, {"message", message}}));

  // Every target as it was, the old definition loaded again, no transaction
  // left open, and no completion record for the failed run.
  EXPECT_EQ(Contents(), before);
  // The daemon lock is still held here, so this shows that the old definition is loaded, not that
  // a daemon is serving.
  EXPECT_TRUE(Loaded());
  EXPECT_FALSE(fs::exists(paths::BackupDirectory()));
  EXPECT_FALSE(fs::exists(paths::StagingDirectory()));
  EXPECT_EQ(Completion("--install"), completion);
}

TEST_F(InstallerCommands, RefusedInstallationsLeaveTheSystemAsItWas) {
  // Each row changes one thing in an otherwise installable setup; the message is the expected text
  // after the program's prefix.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  // Lives outside the table so that the lock outlasts the row's arrange function and is still held
  // while the installer runs.
  platform::UniqueFd held;
  const std::string pam = release_ + "/pam-quillpost.so";
  const Case cases[] = {
      {"downgrade",
       [&] {
         fs::create_directories(paths::ToolsDirectory());
         // The release is build 4, so an installed build 5 makes this a downgrade. The directory
         // is made first because Cleanup removed it.
         SignedWithVersion(test::kHelperBinary, paths::InstalledHelper(), build::kHelperIdentifier,
                           '5', release_ + "/work");
       },
       "A newer printer helper is installed. Update Quillpost; downgrades are not allowed."},
      {"mixed release",
       [&] {
         // Module build 3 beside helper build 4; the signature and identifier stay right, so only
         // the version differs.
         SignedWithVersion(QP_PAM_MODULE_BINARY, pam, build::kPamModuleIdentifier, '3',
                           release_ + "/work");
       },
       "Printer components must come from the same release."},
      {"unsigned staged file",
       [&] { fs::copy_file(QP_PAM_MODULE_BINARY, pam, fs::copy_options::overwrite_existing); },
       "The printer component signature or identity is invalid."},
      {"locked installation",
       [&] {
         held.Reset(::open(paths::InstallLock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
         ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
       },
       "Another printer installation is in progress."},
      {"an installed component replaced by a directory",
       [&] { fs::create_directories(paths::InstalledHelper()); },
       "Unsafe printer installation file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cleanup();
    // Earlier rows leave an older or unsigned module in the release, so every row starts from a
    // properly signed one.
    test::SignedCopy(QP_PAM_MODULE_BINARY, pam, kOurTeam, build::kPamModuleIdentifier);
    c.arrange();
    // Taken after the arrangement: what the row itself put in place must survive the refusal too.
    const auto before = Fingerprint();
    auto result = Run("--install");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Quillpost printer helper: " + c.message + "\n");
    EXPECT_EQ(Fingerprint(), before);
    EXPECT_FALSE(fs::exists(paths::StagingDirectory()));
    EXPECT_FALSE(Loaded());
    // Gives up the lock row's descriptor; otherwise the next row would be refused for the lock and
    // not for its own reason.
    held.Reset();
  }
}

// Follows the disabled marker through its life: a removal writes it, "--install" refuses while it
// exists, and "--enable" clears it and installs.
TEST_F(InstallerCommands, UninstallWithNothingInstalledDisablesPrintingUntilEnabled) {
  auto removed = Run("--uninstall");
  ASSERT_EQ(removed.exit_status, 0) << removed.out << removed.err;
  EXPECT_EQ(ReadFile(paths::DisabledMarker()), "Removed by administrator\n");
  auto record = quillpost::test::RunProcess({Helper(), "--installer-result", "--uninstall"});
  EXPECT_EQ(record.exit_status, 0);
  EXPECT_NE(record.out.find("completionID"), std::string::npos) << record.out;

  auto refused = Run("--install");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "Quillpost printer helper: Printing was removed by an administrator; use Enable "
            "Printing Support to reinstall.\n");
  EXPECT_FALSE(fs::exists(paths::InstalledHelper()));

  auto enabled = Run("--enable");
  ASSERT_EQ(enabled.exit_status, 0) << enabled.out << enabled.err;
  EXPECT_FALSE(fs::exists(paths::DisabledMarker()));
  EXPECT_TRUE(Loaded());

  auto again = Run("--uninstall");
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_FALSE(Loaded());
  EXPECT_FALSE(fs::exists(paths::ToolsDirectory()));
  EXPECT_FALSE(fs::exists(paths::LaunchDaemonDefinition()));
  EXPECT_FALSE(fs::exists(paths::InstallationState()));
}

// The install lock is root's alone. A user who holds a lock file
// an older release left open to everyone, or who tries to take the one an
// installation made, keeps no installer command from running.
TEST_F(InstallerCommands, NoUserCanHoldTheInstallLock) {
  // Holds the install lock as nobody; says "held" once it does. Without a
  // fork, so that stopping the holder ends the process holding the lock.
  auto hold = [](quillpost::test::BackgroundProcess& holder) {
    // "-n" makes flock fail at once when it cannot lock. With "-F" and the shell's exec, one
    // process goes from flock to sleep and keeps the lock, so killing that process frees it.
    EXPECT_TRUE(holder.Start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                              "--clear-groups", "/usr/bin/flock", "-n", "-x", "-F",
                              paths::InstallLock(), "-c", "echo held; exec sleep 60"}));
    // Sleeps at most 200 times 10 ms, about two seconds, and stops early on output or when Poll
    // reports the holder, which is how a refused attempt ends.
    for (int i = 0; i < 200 && holder.Stdout().empty() && !holder.Poll(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return holder.Stdout() == "held\n";
  };
  struct Arrangement {
    const char* name;
    std::function<void(quillpost::test::BackgroundProcess&)> arrange;
  };
  const Arrangement arrangements[] = {
      {"a lock file left open to all, held by nobody",
       [&](quillpost::test::BackgroundProcess& holder) {
         // Mode 0644 is enough for the holder, because flock needs only an open descriptor and not
         // write access.
         WriteFile(paths::InstallLock(), "", 0644);
         ASSERT_TRUE(hold(holder));
       }},
      {"nobody tries to take the lock of an installation",
       [&](quillpost::test::BackgroundProcess& holder) {
         auto installed = Run("--install");
         ASSERT_EQ(installed.exit_status, 0) << installed.err;
         // The lock file made by the installation is root's with mode 0600, so nobody cannot even
         // open it.
         EXPECT_FALSE(hold(holder));
       }},
  };
  struct Command {
    const char* name;
    bool installs;  // or removes, leaving printing disabled
  };
  const Command commands[] = {{"--install", true}, {"--enable", true}, {"--uninstall", false}};
  for (const auto& command : commands) {
    for (const auto& a : arrangements) {
      SCOPED_TRACE(std::string(command.name) + ", " + a.name);
      Cleanup();
      // Also clears the state of the previous round: a disabled marker left by "--uninstall" would
      // make the "--install" of the next arrangement refuse.
      test::ResetTestRoot();
      quillpost::test::BackgroundProcess holder;
      a.arrange(holder);
      auto result = Run(command.name);
      EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
      EXPECT_EQ(Loaded(), command.installs);
      EXPECT_EQ(fs::exists(paths::DisabledMarker()), !command.installs);
      struct stat info {};
      ASSERT_EQ(::lstat(paths::InstallLock().c_str(), &info), 0);
      // Checked in both arrangements, so a file that began as 0644 must have ended as 0600. The
      // mask includes the setuid, setgid and sticky bits.
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      EXPECT_EQ(info.st_uid, 0u);
      // The note that told others an installation was running went with it.
      EXPECT_FALSE(fs::exists(paths::InstallerNote()));
      holder.Stop(SIGKILL);
    }
  }
}

TEST_F(InstallerCommands, UninstallSucceedsWhereTheServiceManagerIsGone) {
  // Installed, then the supervisor and its state went away (a reboot of a
  // machine whose supervisor is not installed any more).
  ASSERT_EQ(Run("--install").exit_status, 0);
  quillpost::test::RunProcess(
      {paths::Launchctl(), "bootout", std::string("system/") + build::kHelperIdentifier});
  // Unloading came first because it needs this program; from here on the helper has no service
  // manager to call.
  fs::remove(paths::Launchctl());

  auto removed = Run("--uninstall");
  ASSERT_EQ(removed.exit_status, 0) << removed.out << removed.err;
  // What a removal leaves: the marker, the install lock and the completion
  // records; no directory of the installation.
  const auto left = Entries(paths::SupportDirectory());
  // The exact set, so any extra file fails the test. The install record dates from the first run,
  // the uninstall record from the removal.
  EXPECT_EQ(left, (std::set<std::string>{"printing-disabled", "install.lock", "installer-results",
                                         "installer-results/install.json",
                                         "installer-results/uninstall.json"}));
  EXPECT_FALSE(fs::exists(fs::path(paths::ToolsDirectory()).parent_path()));
  EXPECT_FALSE(fs::exists(fs::path(paths::LaunchDaemonDefinition()).parent_path()));
  EXPECT_FALSE(fs::exists(paths::PamConfiguration()));
}

TEST_F(InstallerCommands, AFailedFirstInstallationRemovesTheDirectoriesItMade) {
  // With the support directory gone too, the installer has to make every directory checked below,
  // and so has to remove them all again.
  quillpost::test::RemoveTree(paths::SupportDirectory());
  // A PAM module of another release fails the installation after the
  // directories were made.
  SignedWithVersion(QP_PAM_MODULE_BINARY, release_ + "/pam-quillpost.so",
                    build::kPamModuleIdentifier, '3', release_ + "/work");
  auto failed = Run("--install");
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err,
            "Quillpost printer helper: Printer components must come from the same release.\n");
  for (const std::string& directory :
       {paths::SupportDirectory(), paths::ToolsDirectory(),
        fs::path(paths::LaunchDaemonDefinition()).parent_path().string(),
        fs::path(paths::PamConfiguration()).parent_path().string()}) {
    EXPECT_FALSE(fs::exists(directory)) << directory;
  }
}

}  // namespace
}  // namespace quillpost::helper
