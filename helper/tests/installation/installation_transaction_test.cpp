// The installation transaction on layouts in temporary directories: crashes
// and failures at every checkpoint of a real installer process, rollbacks,
// and the journal and backup edge cases.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "helper_error.h"
#include "installation_state.h"
#include "process.h"

namespace quillpost::helper {
namespace {

using quillpost::test::ReadFile;
using quillpost::test::RunProcess;
using quillpost::test::WriteFile;

constexpr char kOldState[] = R"({"format":1,"generation":"OLD-GEN","status":"ready"})";
constexpr char kNewGeneration[] = "6F1D7A52-0C3B-4E8F-9A21-3D4C5B6A7E80";

class TransactionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = quillpost::test::MakeTempDir("qp-transaction");
    for (const char* dir : {"/targets", "/stage", "/support"}) {
      ASSERT_EQ(::mkdir((root_ + dir).c_str(), 0755), 0);
    }
    for (int i = 0; i < 4; ++i) {
      // The first two staged files are 0755 while the old targets are all 0644, so a rollback that
      // restores the content but not the mode shows up in a snapshot.
      WriteFile(Staged(i), "new component " + std::to_string(i), i < 2 ? 0755 : 0644);
    }
  }
  void TearDown() override { quillpost::test::RemoveTree(root_); }

  std::string Target(int i) const { return root_ + "/targets/" + std::to_string(i); }
  std::string Staged(int i) const { return root_ + "/stage/" + std::to_string(i); }
  std::string State() const { return root_ + "/support/installation.json"; }
  std::string Backup() const { return root_ + "/support/installation-backup"; }

  // A previous installation of three targets (the fourth did not exist).
  void InstallOld() {
    for (int i = 0; i < 3; ++i) WriteFile(Target(i), "old component " + std::to_string(i), 0644);
    WriteFile(State(), kOldState, 0644);
  }
  // Each row starts from the previous installation alone, with no action
  // recorded yet.
  void ResetToOldInstallation() {
    // Clearing support also drops the state, journal and backup of the row before. The stage is
    // not filled again, so an installation must leave the staged files in place.
    quillpost::test::RemoveTree(root_ + "/targets");
    quillpost::test::RemoveTree(root_ + "/support");
    ::mkdir((root_ + "/targets").c_str(), 0755);
    ::mkdir((root_ + "/support").c_str(), 0755);
    ::unlink((root_ + "/actions").c_str());
    InstallOld();
  }
  // Maps each path to its mode and content. The mode prints in decimal: a 0644 file reads as
  // "420:old component 0". is_regular_file() follows links but lstat() does not, so a link to a
  // file appears with the link's own mode and the content it leads to. Directories are left out,
  // which is why tests look for the backup directory separately.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file() && entry.path().filename() != "actions") {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        files[entry.path()] = std::to_string(info.st_mode & 07777) + ":" + ReadFile(entry.path());
      }
    }
    return files;
  }
  // The installer runs as its own process, so a SIGKILL at a checkpoint ends it without any
  // cleanup and leaves the test alive. The environment picks the checkpoint.
  quillpost::test::RunResult Driver(const std::vector<std::string>& args,
                                    std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{QP_INSTALLATION_DRIVER, root_};
    argv.insert(argv.end(), args.begin(), args.end());
    quillpost::test::RunOptions options;
    options.env = std::move(env);
    return RunProcess(argv, options);
  }
  std::string Actions() const {
    return std::filesystem::exists(root_ + "/actions") ? ReadFile(root_ + "/actions") : "";
  }
  MSPrinterInstallation Make() const {
    std::vector<std::string> targets;
    for (int i = 0; i < 4; ++i) targets.push_back(Target(i));
    return MSPrinterInstallation(root_ + "/support", targets, ::geteuid());
  }
  std::vector<std::string> StagedFiles() const {
    return {Staged(0), Staged(1), Staged(2), Staged(3)};
  }
  void ExpectNewInstallation() {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadFile(Target(i)), ReadFile(Staged(i))) << i;
    EXPECT_TRUE(Make().IsCommittedGeneration(kNewGeneration));
    EXPECT_FALSE(std::filesystem::exists(Backup()));
  }

  std::string root_;
};

// Only at "committed" does the new installation stand; at each earlier name the old one must come
// back. A name the installer never reached would fail the crash test, which insists on a SIGKILL,
// and the failure test, which insists on exit status 1.
const char* const kCheckpoints[] = {"journaled",   "pending",     "component-0",
                                    "component-1", "component-2", "component-3",
                                    "activated",   "verified",    "committed"};

TEST_F(TransactionFixture, KilledAtEveryCheckpointTheNextRecoveryRestoresOrAccepts) {
  for (const char* checkpoint : kCheckpoints) {
    SCOPED_TRACE(checkpoint);
    ResetToOldInstallation();
    const auto before = Snapshot();

    auto crashed =
        Driver({"install", kNewGeneration}, {{"QP_TEST_INSTALLER_CRASH_AT", checkpoint}});
    // The signal proves the checkpoint was reached. The actions of the killed run are then erased,
    // so those read below are the recovery's alone.
    ASSERT_EQ(crashed.term_signal, SIGKILL) << crashed.err;
    ::unlink((root_ + "/actions").c_str());

    auto recovered = Driver({"recover"});
    ASSERT_EQ(recovered.exit_status, 0) << recovered.err;
    if (std::string(checkpoint) == "committed") {
      ExpectNewInstallation();
      EXPECT_EQ(Actions(), "");
    } else {
      EXPECT_EQ(Snapshot(), before);
      EXPECT_FALSE(std::filesystem::exists(Target(3)));
      EXPECT_FALSE(std::filesystem::exists(Backup()));
      EXPECT_EQ(Actions(), "stop\nactivate\n");
    }
  }
}

TEST_F(TransactionFixture, FailingAtEveryCheckpointRollsBackAndReportsTheFailure) {
  for (const char* checkpoint : kCheckpoints) {
    SCOPED_TRACE(checkpoint);
    ResetToOldInstallation();
    const auto before = Snapshot();

    // Here the process lives on after the failure, so the rollback happens within the same run,
    // with no recover command.
    auto result = Driver({"install", kNewGeneration}, {{"QP_TEST_INSTALLER_FAIL_AT", checkpoint}});
    if (std::string(checkpoint) == "committed") {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      ExpectNewInstallation();
    } else {
      EXPECT_EQ(result.exit_status, 1);
      // The reported text is that of the first failure; a successful rollback adds nothing to it.
      EXPECT_EQ(result.err, "Injected failure at " + std::string(checkpoint) + ".\n");
      EXPECT_EQ(Snapshot(), before);
      EXPECT_FALSE(std::filesystem::exists(Backup()));
    }
  }
}

TEST_F(TransactionFixture, FreshInstallationCommitsAndReadsComplete) {
  std::vector<std::string> calls;
  Make().InstallFiles(
      StagedFiles(), kNewGeneration, [&] { calls.push_back("stop"); },
      [&] { calls.push_back("activate"); }, [&] { calls.push_back("verify"); });
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "activate", "verify"}));
  ExpectNewInstallation();
  EXPECT_EQ(Make().UnavailableCodeWhileLocked(false), "service-unavailable");
}

TEST_F(TransactionFixture, FailedVerificationRestoresTheOldInstallationAndRaisesItsError) {
  InstallOld();
  const auto before = Snapshot();
  std::vector<std::string> calls;
  try {
    Make().InstallFiles(
        StagedFiles(), kNewGeneration, [&] { calls.push_back("stop"); },
        [&] { calls.push_back("activate"); }, [] { Fail("not ready"); });
    FAIL() << "no error";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.message(), "not ready");
  }
  // The first pair belongs to the installation and the second to its rollback, which has to stop
  // the new service and start the old one.
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "activate", "stop", "activate"}));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(std::filesystem::exists(Target(3)));
}

TEST_F(TransactionFixture, AFailedRollbackNeedsRepairAndIsRepeatedByTheNextInstallation) {
  InstallOld();
  int stops = 0;
  auto failing_stop = [&] {
    // The installation's own stop is call 1 and passes; the rollback's is call 2 and fails, which
    // leaves the rollback unfinished.
    if (++stops > 1) Fail("cannot stop");
  };
  try {
    Make().InstallFiles(
        StagedFiles(), kNewGeneration, failing_stop, [] {}, [] { Fail("not ready"); });
    FAIL() << "no error";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.message(),
              "Printer setup failed and rollback needs repair. Please retry setup.");
  }
  // The state names the failed attempt, and the journal stays in the backup so that a later run
  // can still roll back.
  EXPECT_NE(ReadFile(State()).find("\"repair-required\""), std::string::npos);
  EXPECT_NE(ReadFile(State()).find(kNewGeneration), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(Backup() + "/transaction.json"));
  EXPECT_EQ(Make().UnavailableCodeWhileLocked(false), "repair-required");

  // The next installation first rolls back, then installs.
  std::vector<std::string> calls;
  Make().InstallFiles(
      StagedFiles(), "SECOND-GEN", [&] { calls.push_back("stop"); },
      [&] { calls.push_back("activate"); }, [] {});
  // The pairs come in the reverse order of a failed installation: the pending rollback's first,
  // then the new installation's.
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "activate", "stop", "activate"}));
  EXPECT_TRUE(Make().IsCommittedGeneration("SECOND-GEN"));
}

TEST_F(TransactionFixture, UnsafeTargetsAndDamagedBackupsChangeNothing) {
  InstallOld();
  // The link takes the last target, so it is met when the backup has been started but before a
  // journal exists. It leads to a regular file, which a check that follows links would accept.
  ASSERT_EQ(::symlink(Staged(0).c_str(), Target(3).c_str()), 0);
  auto before = Snapshot();
  auto none = [] {};
  try {
    Make().InstallFiles(StagedFiles(), kNewGeneration, none, none, none);
    FAIL() << "no error";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.message(), "Unsafe printer installation file.");
  }
  // The partial backup stays until the next recovery; no target changed.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Snapshot()[Target(i)], before[Target(i)]) << i;
  // Targets and state are compared one by one because the partial backup can add files of its own
  // to the snapshot.
  EXPECT_EQ(Snapshot()[State()], before[State()]);
  ::unlink(Target(3).c_str());

  // A backup left without a journal is simply removed.
  ASSERT_TRUE(std::filesystem::exists(Backup()));
  Make().RecoverStopping(none, none);
  EXPECT_FALSE(std::filesystem::exists(Backup()));

  // A journal that does not describe every target is refused untouched.
  ASSERT_EQ(::mkdir(Backup().c_str(), 0700), 0);
  WriteFile(Backup() + "/transaction.json",
            R"({"format":1,"generation":"G","existed":[false,false,false,false]})", 0644);
  before = Snapshot();
  try {
    Make().RecoverStopping(none, none);
    FAIL() << "no error";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.message(), "Printer installation backup is invalid.");
  }
  // The journal itself is part of the snapshot, so the refusal must leave the backup there too.
  EXPECT_EQ(Snapshot(), before);
}

// The targets' file system is full: the first component cannot be
// replaced. The rollback restores only what was replaced (nothing but the
// state file), so it needs no room there and the service is started again.
TEST_F(TransactionFixture, RollbackAfterAFullDiskRestoresOnlyWhatWasReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file system of its own needs root";
  InstallOld();
  // The old files move aside because the mount hides whatever lies in targets; the script copies
  // them into it.
  ASSERT_EQ(::rename((root_ + "/targets").c_str(), (root_ + "/old").c_str()), 0);
  ASSERT_EQ(::mkdir((root_ + "/targets").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root_ + "/after").c_str(), 0755), 0);
  // In a mount namespace of its own, so the small file system is seen by
  // this run alone and goes with it.
  const std::string script =
      "set -e; mount -t tmpfs -o size=64k,mode=0755 qp-full \"$1/targets\"; "
      "cp -a \"$1/old/.\" \"$1/targets/\"; "
      "dd if=/dev/zero of=\"$1/targets/filler\" bs=4096 2>/dev/null || true; "
      "status=0; \"$2\" \"$1\" install \"$3\" || status=$?; "
      "rm \"$1/targets/filler\"; cp -a \"$1/targets/.\" \"$1/after/\"; exit $status";
  // The word sh becomes $0; root_, the driver and the generation are $1 to $3. dd writes until the
  // 64 KB are full and it fails, which "|| true" hides from set -e. The driver's status is held
  // until the targets are copied to after, since the mount vanishes with the namespace.
  auto result = RunProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                            "-c", script, "sh", root_, QP_INSTALLATION_DRIVER, kNewGeneration});
  // Some systems, such as restricted containers, refuse a new mount namespace even to root.
  if (result.err.find("unshare:") != std::string::npos) GTEST_SKIP() << result.err;
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Cannot replace printer component.\n");
  // The installation adds only its stop, as it fails before activating; the other two lines are
  // the rollback's.
  EXPECT_EQ(Actions(), "stop\nstop\nactivate\n");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadFile(root_ + "/after/" + std::to_string(i)),
              "old component " + std::to_string(i));
  }
  EXPECT_FALSE(std::filesystem::exists(root_ + "/after/3"));
  EXPECT_EQ(ReadFile(State()), kOldState);
  EXPECT_FALSE(std::filesystem::exists(Backup()));
}

TEST_F(TransactionFixture, InvalidPlansAreRefusedBeforeAnythingChanges) {
  InstallOld();
  const auto before = Snapshot();
  auto none = [] {};
  for (const auto& [files, generation] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{Staged(0), Staged(1), Staged(2)}, kNewGeneration}, {StagedFiles(), ""}}) {
    try {
      Make().InstallFiles(files, generation, none, none, none);
      FAIL() << "no error";
    } catch (const HelperError& error) {
      EXPECT_EQ(error.message(), "Invalid printer installation plan.");
    }
  }
  // An unchanged snapshot also rules out a journal or a backed-up file, so both plans, one a file
  // short and one without a generation, were refused before any was written.
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace quillpost::helper
