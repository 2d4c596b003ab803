// Running administration commands: exact environment, merged output, exit
// statuses, text decoding and the time limit. Real Debian programs.
#include "command_runner.h"

#include <gtest/gtest.h>

#include <chrono>

#include "helper_error.h"

namespace quillpost::helper {
namespace {

// Runs real programs through helper::Run and checks either the text it returns or the HelperError
// it throws. ErrorOf serves the failure tests: it returns the caught error by value, and if
// nothing was thrown it records a test failure and returns an error with an empty message, so that
// the caller can go on. The tests tell two failures apart: PrinterCommandError with an exit status
// when the command ran and failed, and PrinterHelperError when it could not start or ran out of
// time.
HelperError ErrorOf(const std::string& executable, const std::vector<std::string>& arguments) {
  try {
    helper::Run(executable, arguments);
  } catch (const HelperError& error) {
    return error;
  }
  ADD_FAILURE() << executable << " did not fail";
  return HelperError(ErrorDomain::PrinterHelperError, "");
}

TEST(HelperRun, MergesOutputAndErrorInOrder) {
  EXPECT_EQ(helper::Run("/bin/sh", {"-c", "echo out; echo err >&2; echo out2"}),
            "out\nerr\nout2\n");
}

TEST(HelperRun, PassesArgumentsWithoutAShell) {
  // printf repeats its format for each argument, so the bars show where one argument ends.
  // Splitting at the space or expanding "$HOME" or "*" would change the pieces.
  EXPECT_EQ(helper::Run("/usr/bin/printf", {"%s|", "a b", "$HOME", "; echo no", "*"}),
            "a b|$HOME|; echo no|*|");
}

TEST(HelperRun, CommandSeesOnlyPathAndLocale) {
  ::setenv("QP_SECRET_OF_THE_DAEMON", "leak", 1);
  EXPECT_EQ(helper::Run("/usr/bin/env", {}), "PATH=/usr/bin:/bin:/usr/sbin:/sbin\nLC_ALL=C\n");
}

TEST(HelperRun, CommandHasNoInputAndDefaultSignals) {
  // Standard input is empty, and SIGPIPE is not inherited as ignored.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string output = helper::Run("/bin/sh", {"-c", "cat; grep SigIgn /proc/self/status"});
  // Output that begins with this label also shows that cat found its input empty and ended.
  ASSERT_EQ(output.rfind("SigIgn:\t", 0), 0u) << output;
  // The label takes 8 characters and a hexadecimal mask follows. Signal n is bit n-1, so SIGPIPE,
  // 13 on Linux, is 0x1000.
  const unsigned long long ignored = std::stoull(output.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << output;
}

TEST(HelperRun, NonZeroExitCarriesTheStatus) {
  for (int status : {1, 2, 113}) {
    HelperError error =
        ErrorOf("/bin/sh", {"-c", "echo some output; exit " + std::to_string(status)});
    EXPECT_EQ(error.domain(), ErrorDomain::PrinterCommandError);
    EXPECT_EQ(error.message(), "Printer administration failed. Check the CUPS printing service.");
    EXPECT_EQ(error.exitStatus(), status);
  }
}

TEST(HelperRun, OutputThatIsNotUtf8IsEmpty) {
  // Octal 351 starts a UTF-8 sequence that never continues, and the whole output is dropped for
  // it, not just that byte. Octal 303 251 is a complete é.
  EXPECT_EQ(helper::Run("/usr/bin/printf", {"caf\\351\\n"}), "");
  EXPECT_EQ(helper::Run("/usr/bin/printf", {"caf\\303\\251\\n"}), "café\n");
}

TEST(HelperRun, LargeOutputDoesNotStallTheCommand) {
  // Far more than a pipe holds.
  const std::string output =
      helper::Run("/bin/sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' a"});
  EXPECT_EQ(output.size(), 1000000u);
}

TEST(HelperRun, ProgramsThatCannotStart) {
  for (const std::string path : {"/nonexistent/lpadmin", "relative/lpadmin", "", "/etc/hostname"}) {
    HelperError error = ErrorOf(path, {});
    EXPECT_EQ(error.domain(), ErrorDomain::PrinterHelperError) << path;
    EXPECT_EQ(error.message(), "Cannot start printer administration command.") << path;
  }
}

TEST(HelperRun, CommandPastTheTimeLimitIsKilled) {
  const auto start = std::chrono::steady_clock::now();
  HelperError error = ErrorOf("/bin/sh", {"-c", "echo started; exec sleep 30"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error.domain(), ErrorDomain::PrinterHelperError);
  EXPECT_EQ(error.message(), "Printer administration timed out.");
  // The lower bound shows that the default limit leaves a command time to work; the upper one,
  // below the 30 seconds of sleep, shows that it was killed.
  EXPECT_GE(took, std::chrono::seconds(8));
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(HelperRun, DescendantHoldingThePipeDoesNotHoldTheCaller) {
  // The command exits at once; a background child keeps the pipe open.
  const auto start = std::chrono::steady_clock::now();
  // The shell itself ended with status 0, so its output is returned and no timeout is reported.
  EXPECT_EQ(helper::Run("/bin/sh", {"-c", "echo done; sleep 3 & exit 0"}, std::chrono::seconds(1)),
            "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quillpost::helper
