// The helper's command line, as the application meets it: arguments in;
// standard output, standard error and exit status out.
#include <gtest/gtest.h>

#include "helper_test_env.h"

namespace quillpost::helper::test {
namespace {

// Starts the helper and two companion programs as separate processes and checks their exit status,
// standard error and standard output. Tables of CommandCase drive the failure tests: a row's
// arguments and input go in, and its message is expected back inside fixed wrappings. Commands
// that need privileges are started through setpriv as uid 65534, and those tests skip where the
// user cannot be changed. The last test asks each program for its help and version.
constexpr char kExpected[] = "Expected --client, --install, --enable, --daemon, or --uninstall.";

// The message is the bare text. The tests add the program prefix and newline, or the JSON around
// it, so a row must not include them.
struct CommandCase {
  std::vector<std::string> arguments;
  std::string input;
  std::string message;  // of the failure reply and the standard error line
};

TEST(HelperCommandLine, FailuresAreReportedOnBothStreams) {
  // The rows also fix which complaint wins. "--installer-result" alone is an unknown operation,
  // with one bad word it is an unknown installer result operation, and with two words the count
  // itself is refused with kExpected. For "--client", a complete JSON request without its newline
  // still counts as missing, while 16384 bytes without one are too large.
  const CommandCase cases[] = {
      {{}, "", kExpected},
      {{"--bogus"}, "", "Unknown printer helper operation."},
      {{"--Client"}, "", "Unknown printer helper operation."},
      {{"--installer-result"}, "", "Unknown printer helper operation."},
      {{"--verify-component"}, "", "Unknown printer helper operation."},
      {{"--client", "extra"}, "", kExpected},
      {{"--daemon", "extra"}, "", kExpected},
      {{"--installer-result", "--bogus"}, "", "Unknown installer result operation."},
      {{"--installer-result", "install"}, "", "Unknown installer result operation."},
      {{"--verify-component", "/bin/sh"}, "", kExpected},
      {{"--verify-component", "a", "b", "c"}, "", kExpected},
      {{"--installer-result", "--install", "x"}, "", kExpected},
      {{"--client"}, "", "Missing helper request."},
      {{"--client"}, "{\"operation\":\"status\"}", "Missing helper request."},
      {{"--client"}, "[1]\n", "Invalid helper request."},
      {{"--client"}, std::string(16384, 'x'), "Helper request is too large."},
      {{"--verify-component", "/nonexistent", "com.example"},
       "",
       "Unknown printer component identity."},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments) shown += argument + " ";
    auto result = RunHelper(c.arguments, c.input);
    EXPECT_EQ(result.exit_status, 1) << shown;
    EXPECT_EQ(result.err, "Quillpost printer helper: " + c.message + "\n") << shown;
    // The reply is compared as raw text and not as parsed JSON, so key order, spacing and the
    // single closing newline are all part of the expectation.
    EXPECT_EQ(result.out, "{\"message\":\"" + c.message + "\",\"ok\":false}\n") << shown;
  }
}

TEST(HelperCommandLine, InstallerCommandsRefuseUnprivilegedUsersBeforeTouchingAnything) {
  const CommandCase cases[] = {
      {{"--install"}, "", "Administrator approval and a signed application are required."},
      {{"--enable"}, "", "Administrator approval and a signed application are required."},
      {{"--uninstall"}, "", "System-wide removal requires administrator approval."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups", kHelperBinary};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = quillpost::test::RunProcess(argv);
    // Status 127 is customary for a program that could not be found, and setpriv puts its own name
    // before its errors. Either one means the helper never ran, so there is nothing to judge.
    if (result.exit_status == 127 || result.err.find("setpriv:") != std::string::npos) {
      GTEST_SKIP() << "cannot change user here: " << result.err;
    }
    // Indexing arguments[0] needs every row of this table to have at least one argument.
    EXPECT_EQ(result.exit_status, 1) << c.arguments[0];
    EXPECT_EQ(result.err, "Quillpost printer helper: " + c.message + "\n") << c.arguments[0];
  }
}

TEST(HelperCommandLine, DaemonRefusesToRunUnprivileged) {
  auto result = quillpost::test::RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", kHelperBinary, "--daemon"});
  if (result.exit_status == 127 || result.err.find("setpriv:") != std::string::npos) {
    GTEST_SKIP() << "cannot change user here: " << result.err;
  }
  EXPECT_EQ(result.exit_status, 1);
  // The line is searched for and not compared whole, because other text comes before " error: " in
  // the daemon's output.
  EXPECT_NE(
      result.err.find(
          " error: Quillpost printer helper: The printer service must be started by systemd.\n"),
      std::string::npos)
      << result.err;
  const Json refusal = {{"ok", false},
                        {"message", "The printer service must be started by systemd."}};
  // Comparing with a vector of one element also shows that the daemon printed no second reply.
  EXPECT_EQ(Lines(result.out), std::vector<Json>{refusal});
}

}  // namespace
// The helper, the supervisor and the signing tool answer as Linux programs
// do: usage and version on standard output, status 0, for any user.
TEST(HelperCommandLine, EveryProgramAnswersHelpAndVersion) {
  struct Case {
    std::string program, name;
    std::vector<std::string> usage;  // words the usage must show
  };
  const Case cases[] = {
      {kHelperBinary,
       "quillpost-printer-helper",
       {"--install", "--enable", "--uninstall", "--installer-result", "--verify-component",
        "--client", "--daemon", "--service-info", "--help", "--version"}},
      {QP_LAUNCHCTL_BINARY, "quillpost-launchctl", {"bootstrap", "print", "bootout"}},
      {QP_CODESIGN_BINARY, "quillpost-codesign", {"--key", "--cert", "--chain", "--identifier"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto help = quillpost::test::RunProcess({c.program, "--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    // Calling rfind with position 0 can match only at the very start, so this is a test for a
    // prefix.
    EXPECT_EQ(help.out.rfind("Usage: " + c.name + " ", 0), 0u) << help.out;
    for (const auto& word : c.usage) EXPECT_NE(help.out.find(word), std::string::npos) << word;
    auto version = quillpost::test::RunProcess({c.program, "--version"});
    EXPECT_EQ(version.exit_status, 0);
    // Only the beginning is fixed; a program may print more after the version number.
    EXPECT_EQ(version.out.rfind(c.name + " " + QP_PROJECT_VERSION, 0), 0u) << version.out;
  }
}

}  // namespace quillpost::helper::test
