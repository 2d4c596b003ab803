// The read-only installation queries and the helper's directory rule, on
// installations laid out in temporary directories.
#include "installation_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper_directory.h"
#include "helper_error.h"
#include "process.h"

namespace quillpost::helper {
namespace {

using quillpost::test::WriteFile;

// Each test works in its own temporary root_, which serves as the support directory and holds both
// targets. Make() takes the test's own user as the required owner, so no root rights are needed,
// and builds a new object for each query.
class InstallationFixture : public ::testing::Test {
 protected:
  void SetUp() override { root_ = quillpost::test::MakeTempDir("qp-install"); }
  void TearDown() override { quillpost::test::RemoveTree(root_); }

  MSPrinterInstallation Make() const {
    return MSPrinterInstallation(root_, {Target(0), Target(1)}, ::geteuid());
  }
  std::string Target(int i) const { return root_ + "/target-" + std::to_string(i); }
  // This is the sound layout: both targets are regular files writable by their owner alone. The
  // damage rows each spoil one thing in it.
  void InstallAll(const std::string& state) {
    WriteFile(Target(0), "helper", 0755);
    WriteFile(Target(1), "module", 0644);
    WriteFile(root_ + "/installation.json", state, 0644);
  }

  std::string root_;
};

constexpr char kReady[] = R"({"format":1,"generation":"1F0C-GEN","status":"ready"})";

TEST_F(InstallationFixture, NothingInstalledNeedsSetup) {
  EXPECT_EQ(Make().UnavailableCodeWhileLocked(false), "setup-required");
}

TEST_F(InstallationFixture, LockedReadsAsUnavailableWithoutLooking) {
  // The same empty directory reads as setup-required when unlocked, so the lock flag alone decides
  // here.
  EXPECT_EQ(Make().UnavailableCodeWhileLocked(true), "service-unavailable");
}

TEST_F(InstallationFixture, CompleteInstallationIsUnavailableService) {
  InstallAll(kReady);
  // Nothing is wrong with the files, so the code points to the service rather than asking for
  // setup or repair.
  EXPECT_EQ(Make().UnavailableCodeWhileLocked(false), "service-unavailable");
  EXPECT_TRUE(Make().IsCommittedGeneration("1F0C-GEN"));
  EXPECT_FALSE(Make().IsCommittedGeneration("OTHER"));
  EXPECT_FALSE(Make().IsCommittedGeneration(""));
}

struct DamageCase {
  const char* what;
  std::function<void(const std::string& root, const std::string& target0)> damage;
};

TEST_F(InstallationFixture, DamagedInstallationsNeedRepair) {
  const DamageCase cases[] = {
      {"state not JSON", [](auto& root, auto&) { WriteFile(root + "/installation.json", "{x"); }},
      {"state an array", [](auto& root, auto&) { WriteFile(root + "/installation.json", "[]"); }},
      {"state installing",
       [](auto& root, auto&) {
         WriteFile(root + "/installation.json",
                   R"({"format":1,"generation":"g","status":"installing"})");
       }},
      {"empty generation",
       [](auto& root, auto&) {
         WriteFile(root + "/installation.json", R"({"format":1,"generation":"","status":"ready"})");
       }},
      {"format 2",
       [](auto& root, auto&) {
         WriteFile(root + "/installation.json",
                   R"({"format":2,"generation":"g","status":"ready"})");
       }},
      {"target missing", [](auto&, auto& target) { ::unlink(target.c_str()); }},
      {"target group-writable", [](auto&, auto& target) { ::chmod(target.c_str(), 0775); }},
      {"target a symbolic link",
       [](auto& root, auto& target) {
         ::unlink(target.c_str());
         // The link leads to a sound file of the right owner, so only a check of the link itself
         // can object.
         ASSERT_EQ(::symlink((root + "/target-1").c_str(), target.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    // A row may have left target 0 missing, loosened or a link to target 1, so the whole root is
    // built anew before the next damage.
    quillpost::test::RemoveTree(root_);
    ::mkdir(root_.c_str(), 0700);
    InstallAll(kReady);
    c.damage(root_, Target(0));
    EXPECT_EQ(Make().UnavailableCodeWhileLocked(false), "repair-required") << c.what;
    // In the target rows the state file still says ready with this very generation, so the refusal
    // has to come from checking the targets.
    EXPECT_FALSE(Make().IsCommittedGeneration("1F0C-GEN")) << c.what;
  }
}

TEST_F(InstallationFixture, BackupAloneDecidesBetweenRepairAndSetup) {
  // A sound installation stays sound next to a backup; with nothing else
  // there, the backup means an installation was under way.
  ::mkdir((root_ + "/installation-backup").c_str(), 0700);
  // An empty root gives setup-required, as tested above; the backup directory is the only
  // difference.
  EXPECT_EQ(Make().UnavailableCodeWhileLocked(false), "repair-required");
}

TEST_F(InstallationFixture, ForeignOwnerNeedsRepair) {
  InstallAll(kReady);
  // Expecting an owner one above the real user ID gives a mismatch without chown, which would need
  // root.
  MSPrinterInstallation other(root_, {Target(0), Target(1)}, ::geteuid() + 1);
  EXPECT_EQ(other.UnavailableCodeWhileLocked(false), "repair-required");
}

TEST_F(InstallationFixture, PresentAndReadObject) {
  EXPECT_FALSE(Present(root_ + "/none"));
  EXPECT_EQ(ReadObject(root_ + "/none"), std::nullopt);
  WriteFile(root_ + "/state", R"({"a":1})");
  EXPECT_TRUE(Present(root_ + "/state"));
  EXPECT_EQ((*ReadObject(root_ + "/state"))["a"], 1);
  ASSERT_EQ(::symlink("/nonexistent", (root_ + "/dangling").c_str()), 0);
  EXPECT_TRUE(Present(root_ + "/dangling"));  // the link itself is there

  // Valid JSON that is not an object counts as unreadable too.
  WriteFile(root_ + "/bad", "[1]");
  try {
    ReadObject(root_ + "/bad");
    ADD_FAILURE();
  } catch (const HelperError& error) {
    EXPECT_EQ(error.domain(), ErrorDomain::PrinterInstallationError);
    EXPECT_EQ(error.message(), "Printer installation state is unreadable.");
  }
  WriteFile(root_ + "/file", "x");
  try {
    Present(root_ + "/file/below");  // ENOTDIR is no absence
    ADD_FAILURE();
  } catch (const HelperError& error) {
    EXPECT_EQ(error.message(), "Cannot inspect printer installation files.");
  }
}

std::string DirectoryError(const std::string& path) {
  try {
    Directory(path);
  } catch (const HelperError& error) {
    return error.message();
  }
  return "";
}

TEST_F(InstallationFixture, DirectoryCreatesAndTrusts) {
  const std::string deep = root_ + "/a/b/c";
  // Every directory made gets 0755 whatever the umask, so an unprivileged
  // relay can still look inside.
  const mode_t old_umask = ::umask(077);
  EXPECT_EQ(DirectoryError(deep), "");
  ::umask(old_umask);
  // Under umask 077 a plain mkdir() with 0755 would give 0700, so finding 0755 on all three levels
  // shows that the mode is set explicitly, on the intermediate directories too.
  for (const std::string& made : {root_ + "/a", root_ + "/a/b", deep}) {
    struct stat info {};
    ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
    EXPECT_EQ(info.st_mode & 07777, 0755) << made;
  }
  EXPECT_EQ(DirectoryError(deep), "");  // existing is fine

  ::chmod(deep.c_str(), 0777);
  // A directory that already exists is still checked: one that others can write to is refused, and
  // so, below, is a link, even though it leads to a directory.
  EXPECT_EQ(DirectoryError(deep), "Unsafe helper directory permissions.");
  ASSERT_EQ(::symlink(root_.c_str(), (root_ + "/link").c_str()), 0);
  EXPECT_EQ(DirectoryError(root_ + "/link"), "Unsafe helper directory permissions.");
  WriteFile(root_ + "/plain", "x");
  // A regular file in the way, as the last part or further up, is reported as a failed creation
  // rather than as wrong permissions.
  EXPECT_EQ(DirectoryError(root_ + "/plain"), "Cannot create helper directory.");
  EXPECT_EQ(DirectoryError(root_ + "/plain/below"), "Cannot create helper directory.");
}

}  // namespace
}  // namespace quillpost::helper
