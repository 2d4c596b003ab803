// The check a session makes of the print server the application names: a
// real server process, started by this test in the application's place,
// must run the signed copy inside the application's bundle.
#include "print_server_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "build_settings.h"
#include "helper_test_env.h"
#include "process_lookup.h"
#include "signed_copies.h"

namespace quillpost::helper::test {
namespace {

using namespace std::chrono_literals;

// Creates the bundle's directories and returns where the server belongs, without putting a file
// there. Calling it again for the same root, as the case table does, changes nothing, since
// create_directories accepts directories that exist; the copy made earlier stays.
std::string MakeBundle(const std::string& root) {
  const std::string server_dir = root + "/Contents/Resources/static/mac-bin";
  std::filesystem::create_directories(server_dir);
  std::filesystem::create_directories(root + "/Contents/MacOS");
  return server_dir + "/quillpost-ipp-server";
}

TEST(PrintServerCheck, OnlyTheApplicationsOwnSignedServerPasses) {
  const std::string dir = quillpost::test::MakeTempDir("qp-server-check");
  const std::string unsigned_bundle = dir + "/Unsigned.app";
  UnsignedCopy(kBundleServer, MakeBundle(unsigned_bundle));
  const std::string other_team_bundle = dir + "/OtherTeam.app";
  SignedCopy(QP_IPP_SERVER_BINARY, MakeBundle(other_team_bundle), kOtherTeam,
             build::kIppServerIdentifier);

  // This test process stands in for the application.
  ClientRecord application{::geteuid(), ::getpid(), Process(::getpid())};
  // The snapshot holds the test program's own path; the location check needs the path of an
  // application in a bundle.
  application.app.path = kBundleApplication;
  // The bundle path is captured by value because the argument can be a temporary string that is
  // gone when the function runs.
  auto in_bundle = [](const std::string& bundle) {
    return
        [bundle](ClientRecord& client) { client.app.path = bundle + "/Contents/MacOS/Quillpost"; };
  };
  struct Case {
    const char* name;
    std::string server;
    std::function<void(ClientRecord&)> client;
    std::string team;
    std::string message;  // empty: passes
  };
  // The servers are started by this process under its own user, so the ownership and location rows
  // alter the client record instead. The unsigned and other-team servers come with a record
  // pointing at their own bundle, so they pass the location check and fail on the signature.
  const Case cases[] = {
      {"the application's own server", kBundleServer, [](ClientRecord&) {},
       build::kSigningTeamIdentifier, ""},
      {"started by another process", kBundleServer,
       [](ClientRecord& client) { client.app_pid = ::getppid(); }, build::kSigningTeamIdentifier,
       "Print service ownership mismatch."},
      {"running as another user", kBundleServer, [](ClientRecord& client) { client.uid += 1; },
       build::kSigningTeamIdentifier, "Print service ownership mismatch."},
      {"outside the application's bundle", kBundleServer, in_bundle(dir + "/Elsewhere.app"),
       build::kSigningTeamIdentifier, "Unexpected print server location."},
      {"unsigned", MakeBundle(unsigned_bundle), in_bundle(unsigned_bundle),
       build::kSigningTeamIdentifier, "Untrusted printer client."},
      {"signed by another team", MakeBundle(other_team_bundle), in_bundle(other_team_bundle),
       build::kSigningTeamIdentifier, "Untrusted printer client."},
      {"build without a team", kBundleServer, [](ClientRecord&) {}, "",
       "The printer helper requires a Developer ID signed build."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = quillpost::test::FreeTcpPort();
    const std::string spool = quillpost::test::MakeTempDir("qp-server-spool");
    quillpost::test::BackgroundProcess server;
    ASSERT_TRUE(server.Start(
        {c.server, "-n", "localhost", "-p", std::to_string(port), "-d", spool, "Check"}));
    // Once the server accepts connections it has surely executed its own program, so the check
    // reads that path and not the one of the freshly forked test process.
    ASSERT_TRUE(quillpost::test::WaitForTcp("127.0.0.1", port, 10s)) << server.Stderr();
    // A fresh copy for each row keeps one row's changes out of the next.
    ClientRecord client = application;
    c.client(client);
    platform::ProcessSnapshot checked;
    EXPECT_EQ(FailureOf([&] { checked = CheckPrintServer(client, server.pid(), c.team); }),
              c.message);
    if (c.message.empty()) {
      EXPECT_EQ(checked.path, c.server);
      EXPECT_EQ(checked.parent, ::getpid());
    }
    server.Stop(SIGKILL);
    // With the server gone, every row gets this message, even those with a wrong owner or no team:
    // the process lookup comes before the other checks.
    EXPECT_EQ(FailureOf([&] { CheckPrintServer(client, server.pid(), c.team); }),
              "Printer process is no longer running.");
    quillpost::test::RemoveTree(spool);
  }
  quillpost::test::RemoveTree(dir);
}

}  // namespace
}  // namespace quillpost::helper::test
