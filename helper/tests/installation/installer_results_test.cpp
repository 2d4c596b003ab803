// Installer completion records: written by the installer commands as root,
// read back with "--installer-result" only when every part of the way to
// them is root's and closed to others.
#include "installer_results.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "helper_error.h"
#include "helper_paths.h"
#include "helper_test_env.h"

namespace quillpost::helper::test {
namespace {

using quillpost::test::WriteFile;

// Checks both sides of the completion records on disk. One test lays out directories and records
// by hand and compares what the helper prints for each layout; the others call
// CompleteInstallerOperation in the test process and then look at the result, mostly through a
// helper run as a child. The records live at fixed paths, so the test root is reset around every
// test and before every table row.
constexpr uid_t kSomeUser = 65534;

// The file is named after the operation without its dashes, so "--install" has install.json.
std::string InstallRecord() { return paths::InstallerResults() + "/install.json"; }

// A JSON object whose compact form plus newline is exactly `size` bytes.
std::string RecordOfSize(size_t size) {
  const std::string head = "{\"pad\":\"", tail = "\"}\n";
  // The head has 8 characters and the tail 3, so a size of 4096 gets 4085 of padding. A size below
  // 11 would wrap around in the unsigned subtraction.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class InstallerResults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "records belong to root";
    ResetTestRoot();
  }
  void TearDown() override { ResetTestRoot(); }

  static void MakeResultsDirectory() {
    // Makes one level only and fails if the directory exists, so it needs a freshly reset root
    // with its support directory.
    ASSERT_EQ(::mkdir(paths::InstallerResults().c_str(), 0755), 0);
  }
};

// The rows fall into three outcomes: no record prints an empty object, a record with unusable
// content prints the invalid marker, both with status 0, and wrong ownership, mode or file type
// fails with status 1.
TEST_F(InstallerResults, PrintsTheRecordOnlyWhenItAndItsDirectoriesAreTrusted) {
  const std::string invalid = "{\"invalid\":true}\n";
  const std::string full = RecordOfSize(4096);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string out;      // on success
    std::string message;  // of the failure, else empty
  };
  const Case cases[] = {
      {"no support directory", [] { quillpost::test::RemoveTree(paths::SupportDirectory()); },
       "{}\n", ""},
      {"before any install", [] {}, "{}\n", ""},
      {"no record yet", [] { MakeResultsDirectory(); }, "{}\n", ""},
      {"4096-byte record",
       [&] {
         MakeResultsDirectory();
         // The largest size still accepted; the record must come back byte for byte. The next row
         // is one byte longer and counts as invalid.
         WriteFile(InstallRecord(), full);
       },
       full, ""},
      {"4097-byte record",
       [] {
         MakeResultsDirectory();
         WriteFile(InstallRecord(), RecordOfSize(4097));
       },
       invalid, ""},
      {"empty record",
       [] {
         MakeResultsDirectory();
         WriteFile(InstallRecord(), "");
       },
       invalid, ""},
      {"no JSON object",
       [] {
         MakeResultsDirectory();
         // Valid JSON, but an array, so being parseable is not enough.
         WriteFile(InstallRecord(), "[1]\n");
       },
       invalid, ""},
      {"group-writable record",
       [] {
         MakeResultsDirectory();
         // The content is a valid object, so only the group write bit can cause the refusal.
         WriteFile(InstallRecord(), "{}\n", 0664);
       },
       "", "Untrusted installer completion record."},
      {"record of another owner",
       [] {
         MakeResultsDirectory();
         WriteFile(InstallRecord(), "{}\n");
         ASSERT_EQ(::chown(InstallRecord().c_str(), kSomeUser, kSomeUser), 0);
       },
       "", "Untrusted installer completion record."},
      {"record that is a directory",
       [] {
         MakeResultsDirectory();
         ASSERT_EQ(::mkdir(InstallRecord().c_str(), 0755), 0);
       },
       "", "Untrusted installer completion record."},
      {"record that is a symbolic link",
       [] {
         MakeResultsDirectory();
         WriteFile(paths::InstallerResults() + "/real.json", "{}\n");
         // The link leads to a good record in the same directory, so the refusal is about the link
         // itself. The message is the one for a failed read, unlike the rows around it.
         ASSERT_EQ(::symlink("real.json", InstallRecord().c_str()), 0);
       },
       "", "Cannot read installer completion record."},
      {"directory of another owner",
       [] {
         MakeResultsDirectory();
         ASSERT_EQ(::chown(paths::InstallerResults().c_str(), kSomeUser, kSomeUser), 0);
       },
       "", "Untrusted installer result directory."},
      {"group-writable directory",
       [] {
         MakeResultsDirectory();
         // Set with chmod because the umask may strip the group write bit from a mode given to
         // mkdir.
         ASSERT_EQ(::chmod(paths::InstallerResults().c_str(), 0775), 0);
       },
       "", "Untrusted installer result directory."},
      {"directory that is a symbolic link",
       [] {
         ASSERT_EQ(::mkdir((paths::SupportDirectory() + "/elsewhere").c_str(), 0755), 0);
         // The target is an ordinary directory with the usual mode, so following the link would
         // find nothing wrong.
         ASSERT_EQ(::symlink("elsewhere", paths::InstallerResults().c_str()), 0);
       },
       "", "Untrusted installer result directory."},
      {"support directory open to others",
       [] { ASSERT_EQ(::chmod(paths::SupportDirectory().c_str(), 0777), 0); }, "",
       "Untrusted installer result directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row needs this: the arrangements create the results directory anew and leave changed
    // owners, modes and links behind.
    ResetTestRoot();
    c.arrange();
    auto result = RunHelper({"--installer-result", "--install"});
    if (c.message.empty()) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.exit_status, 1);
      // Compared as text, so the order of the keys, message before ok, is part of what is checked.
      EXPECT_EQ(result.out, "{\"message\":\"" + c.message + "\",\"ok\":false}\n");
      EXPECT_EQ(result.err, "Quillpost printer helper: " + c.message + "\n");
    }
  }
}

TEST_F(InstallerResults, EachCompletionReplacesTheRecordWithAFreshOne) {
  CompleteInstallerOperation("--install");
  auto first = RunHelper({"--installer-result", "--install"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  CompleteInstallerOperation("--install");
  auto second = RunHelper({"--installer-result", "--install"});
  ASSERT_EQ(second.exit_status, 0) << second.err;

  const auto a = Lines(first.out), b = Lines(second.out);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]["format"], 1);
  EXPECT_EQ(b[0]["operation"], "--install");
  // The build number embedded in the binaries, so it has to change here whenever they are given a
  // new one.
  EXPECT_EQ(b[0]["buildVersion"], 4);
  ASSERT_TRUE(b[0]["completionID"].is_string());
  EXPECT_EQ(b[0]["completionID"].get<std::string>().size(), 36u);
  EXPECT_NE(a[0]["completionID"], b[0]["completionID"]);
  // Together with the checks above this fixes the record to exactly these four fields; a new field
  // has to be added here as well.
  EXPECT_EQ(b[0].size(), 4u);

  // One record, root's and readable by all; no temporary left beside it.
  struct stat info {};
  ASSERT_EQ(::lstat(InstallRecord().c_str(), &info), 0);
  // Others need the read bit, as a user without privileges reads the record too, but must not be
  // able to write it.
  EXPECT_EQ(info.st_mode & 07777, 0644);
  EXPECT_EQ(info.st_uid, 0u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(paths::InstallerResults())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"install.json"});

  // The other operations have records of their own.
  EXPECT_EQ(RunHelper({"--installer-result", "--enable"}).out, "{}\n");
}

TEST_F(InstallerResults, AnyUserMayReadTheRecord) {
  CompleteInstallerOperation("--uninstall");
  // The record is written as root above, then read by a helper running as another user. Clearing
  // the groups makes sure that no group of root's helps with the read.
  auto result = quillpost::test::RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", kHelperBinary, "--installer-result",
                                             "--uninstall"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["operation"], "--uninstall");
}

TEST_F(InstallerResults, UntrustedDirectoryStopsACompletion) {
  MakeResultsDirectory();
  // Done before the completion, so the writer meets a directory it did not make and has to check
  // its owner.
  ASSERT_EQ(::chown(paths::InstallerResults().c_str(), kSomeUser, kSomeUser), 0);
  try {
    CompleteInstallerOperation("--enable");
    // Reached only if nothing was thrown; without it a completion that went through would pass the
    // message check unnoticed.
    ADD_FAILURE() << "completed into another user's directory";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.message(), "Unsafe helper directory permissions.");
  }
  // The refusal has to come before anything is written, so no record may be there afterwards.
  EXPECT_FALSE(std::filesystem::exists(paths::InstallerResults() + "/enable.json"));
}

}  // namespace
}  // namespace quillpost::helper::test
