// queuedrop against the scripted spooler: calls, exit codes, silence.
#include "queuedrop.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_win32.h"

namespace quillpost::wintools::test {
namespace {

// Runs RunQueueDrop once per table row against a fresh fake spooler that holds one printer, P. A
// row supplies the arguments and may script failures in its setup. The test then compares the exit
// code, the exact call log and whether P is left, and expects nothing on stderr and no open
// handle. The log lines name a handle by the order it was opened, so h1 is the printer.
const std::string kOpen = R"(OpenPrinterW("P", {null, null, 0xF000C}) -> h1)";

struct Case {
  std::string name;
  std::vector<std::string> args;  // after the program path
  std::function<void(FakeWin32&)> setup;
  int exit_code;
  std::vector<std::string> log;
  // Checked apart from the exit code, since a sticky printer survives a deletion that returned
  // success.
  bool printer_left;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases() {
  return {
      {"NoArgumentIsUsage", {}, nullptr, 1, {R"(stdout "Usage: queuedrop.exe NAME\n")"}, true},
      {"MissingPrinterExitsWithOpenError",
       {"Nobody"},
       nullptr,
       1801,
       {R"(OpenPrinterW("Nobody", {null, null, 0xF000C}) -> error 1801)"},
       true},
      {"DeletesPrinter",
       {"P"},
       nullptr,
       0,
       {kOpen, "DeletePrinter(h1) -> ok", "ClosePrinter(h1) -> ok"},
       false},
      {"ExtraArgumentsAreIgnored",
       {"P", "more"},
       nullptr,
       0,
       {kOpen, "DeletePrinter(h1) -> ok", "ClosePrinter(h1) -> ok"},
       false},
      {"AcceptedDeletionIsSuccessEvenIfPrinterStays",
       {"P"},
       [](FakeWin32& f) { f.sticky_printers = {"P"}; },
       0,
       {kOpen, "DeletePrinter(h1) -> ok", "ClosePrinter(h1) -> ok"},
       true},
      {"DeleteFailsClosesAndExitsWithItsCode",
       {"P"},
       [](FakeWin32& f) { f.Script("DeletePrinter", {ERROR_ACCESS_DENIED}); },
       5,
       {kOpen, "DeletePrinter(h1) -> error 5", "ClosePrinter(h1) -> ok"},
       true},
      {"DeleteAndCloseFailDeleteCodeWins",
       {"P"},
       [](FakeWin32& f) {
         // Two different codes, 5 and 6, show which failure decides the exit code.
         f.Script("DeletePrinter", {ERROR_ACCESS_DENIED});
         f.Script("ClosePrinter", {ERROR_INVALID_HANDLE});
       },
       5,
       {kOpen, "DeletePrinter(h1) -> error 5", "ClosePrinter(h1) -> error 6"},
       true},
      {"CloseFails",
       {"P"},
       [](FakeWin32& f) { f.Script("ClosePrinter", {ERROR_INVALID_HANDLE}); },
       6,
       {kOpen, "DeletePrinter(h1) -> ok", "ClosePrinter(h1) -> error 6"},
       false},
  };
}

class QueueDropTest : public testing::TestWithParam<Case> {};

TEST_P(QueueDropTest, CallsAndExitCode) {
  const Case& c = GetParam();
  FakeWin32 fake;
  fake.printers = {{"P", "Drv"}};
  // Runs after P is seeded, so a row can build on that state; a null setup tests false and is
  // skipped.
  if (c.setup) c.setup(fake);
  const WideArgs args("queuedrop.exe", c.args);

  const int code = RunQueueDrop(FakeWin32::RemoveApi(), fake.output(), args.argc(), args.argv());

  EXPECT_EQ(code, c.exit_code);
  EXPECT_EQ(fake.log(), c.log);
  EXPECT_EQ(fake.err(), "");
  EXPECT_EQ(fake.printers.count("P"), c.printer_left ? 1u : 0u);
  EXPECT_TRUE(fake.OpenHandles().empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, QueueDropTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillpost::wintools::test
