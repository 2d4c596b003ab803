// What a verified client gets from the daemon: the status of the installed
// components, checked by signature, or the reply that explains why not; and
// a refusal for every operation it does not serve.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "build_settings.h"
#include "helper_directory.h"
#include "helper_paths.h"
#include "helper_test_env.h"
#include "install_lock.h"
#include "signed_copies.h"
#include "test_account.h"

namespace quillpost::helper::test {
namespace {

using quillpost::test::WriteFile;

// Lays out an installation on disk, starts a fresh daemon on it, sends one request as an
// unprivileged user through the application and the relay, and compares the reply. SetUp prepares
// the signed and unsigned component copies once per test; Install puts down a complete, matching
// installation, and a case then spoils one thing in it. The order matters: the disk is arranged
// first, because Ask starts its daemon on whatever is there.
constexpr char kGeneration[] = "3C8E1F70-2A4B-4D6C-9E81-7B5A4C3D2E1F";

// "/a/b" gives "/a"; a path without a slash comes back unchanged.
std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

Json Coded(const char* code, const char* message) {
  return {{"ok", false}, {"code", code}, {"message", message}};
}

const Json kCurrent = {{"ok", true}, {"version", 2}, {"buildVersion", 4}};
const Json kNeedRepair = Coded("repair-required", "The installed printer components need repair.");
// Shares its code with kNeedRepair but not its message: this one is for a missing part or another
// generation, the other for a component that is present but fails its check.
const Json kIncomplete =
    Coded("repair-required", "Printer installation is not complete. Please retry setup.");
const Json kDisabled =
    Coded("service-disabled",
          "Printing support was removed by an administrator. Use Enable Printing Support in "
          "Quillpost to reinstall it.");
Json Failure(const char* message) { return {{"ok", false}, {"message", message}}; }
const Json kUnsupported = {{"ok", false}, {"message", "Unsupported printer helper operation."}};

class ServeStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    auto account = quillpost::test::UnprivilegedAccount();
    if (!account) GTEST_SKIP() << "no unprivileged test account";
    account_ = *account;
    RemoveInstallation();
    ResetTestRoot();
    components_ = quillpost::test::MakeTempDir("qp-status");
    SignedCopy(QP_PAM_MODULE_BINARY, components_ + "/pam", kOurTeam, build::kPamModuleIdentifier);
    SignedCopy(QP_PAM_MODULE_BINARY, components_ + "/pam-other-team", kOtherTeam,
               build::kPamModuleIdentifier);
    // Made from the signed copy above, so that one has to exist first.
    UnsignedCopy(components_ + "/pam", components_ + "/pam-unsigned");
    // Carries the right team and identifier, so only the build number is lacking.
    SignedCopy("/bin/true", components_ + "/helper-no-plist", kOurTeam, build::kHelperIdentifier);
  }
  void TearDown() override {
    RemoveInstallation();
    ResetTestRoot();
    // TearDown also runs after SetUp has skipped, when the directory may not have been made yet.
    if (!components_.empty()) quillpost::test::RemoveTree(components_);
  }

  // What an installer leaves: the four targets and the state of a complete
  // installation of `generation`.
  void Install(const std::string& generation = kGeneration) {
    Directory(paths::ToolsDirectory());
    Directory(Parent(paths::PamConfiguration()));
    Directory(Parent(paths::LaunchDaemonDefinition()));
    Place(kHelperBinary, paths::InstalledHelper());
    Place(components_ + "/pam", paths::InstalledPamModule());
    WriteFile(paths::PamConfiguration(), "auth required pam-quillpost.so\n");
    WriteFile(paths::LaunchDaemonDefinition(), "<plist/>\n");
    WriteFile(paths::InstallationState(),
              JSON({{"format", 1}, {"status", "ready"}, {"generation", generation}}) + "\n", 0600);
  }
  static void Place(const std::string& source, const std::string& target) {
    WriteFile(target, quillpost::test::ReadFile(source), 0755);
  }

  // Asks a daemon started on what is on disk now.
  std::vector<Json> Ask(const std::string& request) {
    quillpost::test::BackgroundProcess daemon;
    if (!StartDaemon(daemon, kGeneration)) {
      // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
      // here and the empty result then fails the caller's comparison too.
      ADD_FAILURE() << "the daemon did not start: " << daemon.Stderr();
      return {};
    }
    // The relay is started through the application, because the daemon refuses an ordinary user's
    // relay that was started by something else.
    auto result = RunAsUser(account_.uid, account_.gid,
                            {kBundleApplication, kHelperBinary, "--client"}, request + "\n");
    return Lines(result.out);
  }

  quillpost::test::Account account_;
  std::string components_;
};

TEST_F(ServeStatus, StatusReportsWhetherTheInstalledComponentsAreCurrent) {
  const std::string status = "{\"operation\":\"status\"}";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string request;
    Json reply;
  };
  // Session and unregister on a complete installation get past the installation check and fail
  // later, each for its own reason. Installation health, which root may ask for, is unsupported
  // for this client.
  const Case cases[] = {
      {"current components", [&] { Install(); }, status, kCurrent},
      {"PAM module of another team",
       [&] {
         Install();
         Place(components_ + "/pam-other-team", paths::InstalledPamModule());
       },
       status, kNeedRepair},
      {"unsigned PAM module",
       [&] {
         Install();
         Place(components_ + "/pam-unsigned", paths::InstalledPamModule());
       },
       status, kNeedRepair},
      {"PAM module in the helper's place",
       [&] {
         Install();
         // The module is properly signed by our own team, but under another identifier, so a good
         // signature alone isn't enough for the helper's place.
         Place(components_ + "/pam", paths::InstalledHelper());
       },
       status, kNeedRepair},
      {"helper without a build number",
       [&] {
         Install();
         Place(components_ + "/helper-no-plist", paths::InstalledHelper());
       },
       status, kNeedRepair},
      {"helper missing",
       [&] {
         Install();
         ::unlink(paths::InstalledHelper().c_str());
       },
       status, kIncomplete},
      {"another generation installed", [&] { Install("00000000-0000-4000-8000-000000000000"); },
       status, kIncomplete},
      {"nothing installed", [] {}, status, kIncomplete},
      {"printing disabled",
       [&] {
         Install();
         // The installation is otherwise complete, so the marker alone decides the reply, and an
         // empty file is enough. The two cases below show that it also stops session and
         // unregister.
         WriteFile(paths::DisabledMarker(), "");
       },
       status, kDisabled},
      {"session while printing is disabled",
       [&] {
         Install();
         WriteFile(paths::DisabledMarker(), "");
       },
       "{\"operation\":\"session\"}", kDisabled},
      {"unregister while printing is disabled",
       [&] {
         Install();
         WriteFile(paths::DisabledMarker(), "");
       },
       "{\"operation\":\"unregister\"}", kDisabled},
      {"session of no print server", [&] { Install(); }, "{\"operation\":\"session\"}",
       Failure("Printer session exited before setup.")},
      {"session with nothing installed", [] {}, "{\"operation\":\"session\"}", kIncomplete},
      // This test runs no printing system.
      {"unregister", [&] { Install(); }, "{\"operation\":\"unregister\"}",
       Failure("Cannot connect to the CUPS printing service.")},
      {"no operation", [&] { Install(); }, "{}", kUnsupported},
      {"installation health", [&] { Install(); }, "{\"operation\":\"installation-health\"}",
       kUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one SetUp, so each has to clear what the previous one left before arranging
    // its own files.
    RemoveInstallation();
    ResetTestRoot();
    c.arrange();
    // Comparing with a one-element list also fails if the relay prints a second line or none.
    EXPECT_EQ(Ask(c.request), std::vector<Json>{c.reply});
  }
}

TEST_F(ServeStatus, IncompleteInstallationWhileAnInstallerRunsIsUnavailable) {
  // Held until the test ends, so it covers the whole request. Nothing is installed here either,
  // yet the code is service-unavailable instead of the repair-required that the same empty disk
  // gives without the lock; the message stays the same.
  InstallationLock lock = LockInstallation();
  EXPECT_EQ(Ask("{\"operation\":\"status\"}"),
            std::vector<Json>{Coded("service-unavailable",
                                    "Printer installation is not complete. Please retry setup.")});
}

}  // namespace
}  // namespace quillpost::helper::test
