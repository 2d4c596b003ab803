// queuemake against the scripted spooler: every path's exact calls,
// arguments, output and exit code.
#include "queuemake.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_win32.h"

namespace quillpost::wintools::test {
namespace {

// Checks RunQueueMake by comparing its exit code and the full log of calls and output with a table
// of rows. The expected path opens the port monitor, adds the port and closes the monitor; then,
// for a driver, it installs it, removes an existing P, adds P, closes the new handle and prints
// the driver's name. The helpers below build the log lines for these steps, and a row strings them
// together in call order. Three tests after the table look at the resulting spooler state and
// driver names directly.
const std::string kOpenMonitor =
    R"(OpenPrinterW(", XcvMonitor Local Port", {null, null, 0x1}) -> h1)";
// "C:\out.prn" is 10 characters: 2 x (10 + 1) bytes with the null.
const std::string kAddPort =
    R"(XcvDataW(h1, "AddPort", "C:\out.prn\0", 22, null, 0, &v, &v) -> ok, status 0)";
// The call itself succeeds here and reports 183, already exists, through its status output, unlike
// the row that scripts 183 as the call's own error.
const std::string kAddPortExisting =
    R"(XcvDataW(h1, "AddPort", "C:\out.prn\0", 22, null, 0, &v, &v) -> ok, status 183)";
const std::string kCloseMonitor = "ClosePrinter(h1) -> ok";
// The removal step finds no P, so no delete or close follows and no handle name is used up: the
// printer added next is h2.
const std::string kNoPrinter = R"(OpenPrinterW("P", {null, null, 0xF000C}) -> error 1801)";

// The call returns an HRESULT, not a BOOL with a last error, so a failure appears as 0x80070002
// and not as "error N". In the rows below such a failure moves on to the next driver.
std::string Install(const std::string& driver, bool ok) {
  return R"(InstallPrinterDriverFromPackageW(null, null, ")" + driver + R"(", null, 0) -> )" +
         (ok ? "0x0" : "0x80070002");
}
// The outcome is the text after the arrow: a handle name such as "h2" when the printer is added,
// or "error 1802" when it is not.
std::string AddPrinter(const std::string& driver, const std::string& outcome) {
  return R"(AddPrinterW(null, 2, {pPrinterName="P", pPortName="C:\out.prn", pDriverName=")" +
         driver + R"(", pPrintProcessor="winprint"}) -> )" + outcome;
}
// Expected just before the stderr line that carries the text for this code. Exit code 1 has no
// such pair.
std::string Message(DWORD code) {
  return "FormatMessageW(0x1200, null, " + std::to_string(code) + ", 0x400, buffer, 256, null)";
}

struct Case {
  std::string name;
  std::vector<std::string> args;  // after the program path
  // May be null. The fake then has no printer P and no installable driver, so a row that needs
  // either must add it here.
  std::function<void(FakeWin32&)> setup;
  int exit_code;
  // Writes to stdout and stderr are logged among the calls, so this also fixes when the output
  // appears.
  std::vector<std::string> log;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Two drivers let a row show whether the second one is tried after the first.
const std::vector<std::string> kArgs = {"P", R"(C:\out.prn)", "Drv A", "Drv B"};

std::vector<Case> Cases() {
  return {
      {"NoDriverIsUsage",
       {"P", R"(C:\out.prn)"},
       nullptr,
       1,
       {R"(stdout "Usage: queuemake.exe NAME FILENAME [DRIVERS...]\n")"}},
      {"NoArgumentsIsUsage",
       {},
       nullptr,
       1,
       {R"(stdout "Usage: queuemake.exe NAME FILENAME [DRIVERS...]\n")"}},
      {"FirstDriverCreatesPrinter",
       kArgs,
       [](FakeWin32& f) {
         // Both drivers could be installed, yet the log has no line for Drv B: the loop stops at
         // the first driver that yields a printer.
         f.driver_store = {"Drv A", "Drv B"};
       },
       0,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", true), kNoPrinter,
        AddPrinter("Drv A", "h2"), "ClosePrinter(h2) -> ok", R"(stdout "Drv A\n")"}},
      {"MissingFirstDriverFallsToSecond",
       kArgs,
       [](FakeWin32& f) { f.driver_store = {"Drv B"}; },
       0,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", false), Install("Drv B", true),
        kNoPrinter, AddPrinter("Drv B", "h2"), "ClosePrinter(h2) -> ok", R"(stdout "Drv B\n")"}},
      {"ExistingPortStatusIsNotConsulted",
       kArgs,
       [](FakeWin32& f) {
         f.ports = {R"(C:\out.prn)"};
         f.driver_store = {"Drv A"};
       },
       0,
       {kOpenMonitor, kAddPortExisting, kCloseMonitor, Install("Drv A", true), kNoPrinter,
        AddPrinter("Drv A", "h2"), "ClosePrinter(h2) -> ok", R"(stdout "Drv A\n")"}},
      {"PortAlreadyExistsErrorIsAccepted",
       {"P", R"(C:\out.prn)", "Drv A"},
       [](FakeWin32& f) {
         f.driver_store = {"Drv A"};
         // Here the call fails with 183 and the run still goes on to the drivers. Error 5 from the
         // same call ends the run in AddPortFails.
         f.Script("XcvDataW", {ERROR_ALREADY_EXISTS});
       },
       0,
       {kOpenMonitor,
        R"(XcvDataW(h1, "AddPort", "C:\out.prn\0", 22, null, 0, &v, &v) -> error 183)",
        kCloseMonitor, Install("Drv A", true), kNoPrinter, AddPrinter("Drv A", "h2"),
        "ClosePrinter(h2) -> ok", R"(stdout "Drv A\n")"}},
      {"ExistingPrinterIsReplaced",
       kArgs,
       [](FakeWin32& f) {
         f.driver_store = {"Drv A"};
         // P can be opened for removal this time, which takes h2, so the new printer becomes h3.
         f.printers = {{"P", "Old Driver"}};
       },
       0,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", true),
        R"(OpenPrinterW("P", {null, null, 0xF000C}) -> h2)", "DeletePrinter(h2) -> ok",
        "ClosePrinter(h2) -> ok", AddPrinter("Drv A", "h3"), "ClosePrinter(h3) -> ok",
        R"(stdout "Drv A\n")"}},
      {"FailedRemovalIsIgnored",
       {"P", R"(C:\out.prn)", "Drv A"},
       [](FakeWin32& f) {
         f.driver_store = {"Drv A"};
         f.printers = {{"P", "Old Driver"}};
         // The refused delete leaves P in place, so AddPrinterW then fails with 1802. That code is
         // the exit code, not the 5 from here or the 6 from the close.
         f.Script("DeletePrinter", {ERROR_ACCESS_DENIED});
         // The first outcome goes to the monitor's close (h1), the second to the close after the
         // failed delete (h2). The third close, of h3, is past the end of the script and succeeds.
         f.Script("ClosePrinter", {FakeWin32::kNormal, ERROR_INVALID_HANDLE});
       },
       1802,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", true),
        R"(OpenPrinterW("P", {null, null, 0xF000C}) -> h2)", "DeletePrinter(h2) -> error 5",
        "ClosePrinter(h2) -> error 6", AddPrinter("Drv A", "error 1802"),
        R"(OpenPrinterW("P", null) -> h3)", "GetPrinterW(h3, 2, null, 0) -> error 122",
        "GetPrinterW(h3, 2, buffer, needed) -> ok", "ClosePrinter(h3) -> ok",
        R"(stdout "Old Driver\n")", Message(1802), R"(stderr "The printer already exists.\r\n")"}},
      {"NoInstallableDriver",
       kArgs,
       nullptr,
       1797,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", false), Install("Drv B", false),
        Message(1797), R"(stderr "The printer driver is unknown.\r\n")"}},
      {"PrinterStillExistsReportsItsDriver",
       {"P", R"(C:\out.prn)", "Drv A"},
       [](FakeWin32& f) {
         f.driver_store = {"Drv A"};
         f.printers = {{"P", "Old Driver"}};
         // DeletePrinter reports success but P stays, so AddPrinterW fails with 1802. The tool
         // then reopens P, asks GetPrinterW for the size (error 122, buffer too small), reads the
         // data and prints the old driver. The exit code remains 1802.
         f.sticky_printers = {"P"};
       },
       1802,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", true),
        R"(OpenPrinterW("P", {null, null, 0xF000C}) -> h2)", "DeletePrinter(h2) -> ok",
        "ClosePrinter(h2) -> ok", AddPrinter("Drv A", "error 1802"),
        R"(OpenPrinterW("P", null) -> h3)", "GetPrinterW(h3, 2, null, 0) -> error 122",
        "GetPrinterW(h3, 2, buffer, needed) -> ok", "ClosePrinter(h3) -> ok",
        R"(stdout "Old Driver\n")", Message(1802), R"(stderr "The printer already exists.\r\n")"}},
      {"PrinterStillExistsButUnreadable",
       {"P", R"(C:\out.prn)", "Drv A"},
       [](FakeWin32& f) {
         f.driver_store = {"Drv A"};
         f.printers = {{"P", "Old Driver"}};
         f.sticky_printers = {"P"};
         // The three opens are the monitor, P for removal and P for reading its driver. Failing
         // the last one drops the stdout line but leaves 1802 as the exit code, not 5.
         f.Script("OpenPrinterW", {FakeWin32::kNormal, FakeWin32::kNormal, ERROR_ACCESS_DENIED});
       },
       1802,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", true),
        R"(OpenPrinterW("P", {null, null, 0xF000C}) -> h2)", "DeletePrinter(h2) -> ok",
        "ClosePrinter(h2) -> ok", AddPrinter("Drv A", "error 1802"),
        R"(OpenPrinterW("P", null) -> error 5)", Message(1802),
        R"(stderr "The printer already exists.\r\n")"}},
      {"DriverReadButCloseFailsPrintsNoDriver",
       {"P", R"(C:\out.prn)", "Drv A"},
       [](FakeWin32& f) {
         f.driver_store = {"Drv A"};
         f.printers = {{"P", "Old Driver"}};
         f.sticky_printers = {"P"};
         // The third close is that of h3, after the driver has been read. Its failure withholds
         // the name from stdout, and its code 6 does not replace 1802.
         f.Script("ClosePrinter", {FakeWin32::kNormal, FakeWin32::kNormal, ERROR_INVALID_HANDLE});
       },
       1802,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", true),
        R"(OpenPrinterW("P", {null, null, 0xF000C}) -> h2)", "DeletePrinter(h2) -> ok",
        "ClosePrinter(h2) -> ok", AddPrinter("Drv A", "error 1802"),
        R"(OpenPrinterW("P", null) -> h3)", "GetPrinterW(h3, 2, null, 0) -> error 122",
        "GetPrinterW(h3, 2, buffer, needed) -> ok", "ClosePrinter(h3) -> error 6", Message(1802),
        R"(stderr "The printer already exists.\r\n")"}},
      {"MonitorOpenFails",
       kArgs,
       [](FakeWin32& f) { f.Script("OpenPrinterW", {ERROR_ACCESS_DENIED}); },
       5,
       {R"(OpenPrinterW(", XcvMonitor Local Port", {null, null, 0x1}) -> error 5)", Message(5),
        R"(stderr "Access is denied.\r\n")"}},
      // Code 1 is the usage code: the exit code carries it, no system text.
      {"MonitorOpenFailsWithCodeOne",
       kArgs,
       [](FakeWin32& f) { f.Script("OpenPrinterW", {ERROR_INVALID_FUNCTION}); },
       1,
       {R"(OpenPrinterW(", XcvMonitor Local Port", {null, null, 0x1}) -> error 1)"}},
      {"AddPrinterFailsWithCodeOne",
       kArgs,
       [](FakeWin32& f) {
         f.driver_store = {"Drv A"};
         // Code 1 is silent at this late step too: no FormatMessageW call and no stderr line
         // follow.
         f.Script("AddPrinterW", {ERROR_INVALID_FUNCTION});
       },
       1,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", true), kNoPrinter,
        AddPrinter("Drv A", "error 1")}},
      {"AddPortFails",
       kArgs,
       [](FakeWin32& f) { f.Script("XcvDataW", {ERROR_ACCESS_DENIED}); },
       5,
       {kOpenMonitor, R"(XcvDataW(h1, "AddPort", "C:\out.prn\0", 22, null, 0, &v, &v) -> error 5)",
        kCloseMonitor, Message(5), R"(stderr "Access is denied.\r\n")"}},
      {"AddPortAndCloseFailFirstCodeWins",
       kArgs,
       [](FakeWin32& f) {
         f.Script("XcvDataW", {ERROR_ACCESS_DENIED});
         // The monitor is still closed after the port fails, and the 6 from that close does not
         // replace the 5.
         f.Script("ClosePrinter", {ERROR_INVALID_HANDLE});
       },
       5,
       {kOpenMonitor, R"(XcvDataW(h1, "AddPort", "C:\out.prn\0", 22, null, 0, &v, &v) -> error 5)",
        "ClosePrinter(h1) -> error 6", Message(5), R"(stderr "Access is denied.\r\n")"}},
      {"MonitorCloseFails",
       kArgs,
       [](FakeWin32& f) { f.Script("ClosePrinter", {ERROR_INVALID_HANDLE}); },
       6,
       {kOpenMonitor, kAddPort, "ClosePrinter(h1) -> error 6", Message(6),
        R"(stderr "The handle is invalid.\r\n")"}},
      {"AddPrinterFailureEndsTheLoop",
       kArgs,
       [](FakeWin32& f) {
         f.driver_store = {"Drv A", "Drv B"};
         // Drv B is installable but is not tried, because error 5 ends the loop. Compare the next
         // row, where 1797 lets it continue.
         f.Script("AddPrinterW", {ERROR_ACCESS_DENIED});
       },
       5,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", true), kNoPrinter,
        AddPrinter("Drv A", "error 5"), Message(5), R"(stderr "Access is denied.\r\n")"}},
      {"AddPrinterUnknownDriverTriesNext",
       kArgs,
       [](FakeWin32& f) {
         f.driver_store = {"Drv A", "Drv B"};
         // One scripted outcome, so the second AddPrinterW succeeds. The removal step runs again
         // for Drv B, hence kNoPrinter twice, and the failed add used no handle name, hence h2.
         f.Script("AddPrinterW", {ERROR_UNKNOWN_PRINTER_DRIVER});
       },
       0,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", true), kNoPrinter,
        AddPrinter("Drv A", "error 1797"), Install("Drv B", true), kNoPrinter,
        AddPrinter("Drv B", "h2"), "ClosePrinter(h2) -> ok", R"(stdout "Drv B\n")"}},
      {"CloseAfterAddFails",
       kArgs,
       [](FakeWin32& f) {
         f.driver_store = {"Drv A"};
         // Skips the monitor's close and fails the one for the added printer. The driver name is
         // then not printed and the exit code is 6, although AddPrinterW succeeded.
         f.Script("ClosePrinter", {FakeWin32::kNormal, ERROR_INVALID_HANDLE});
       },
       6,
       {kOpenMonitor, kAddPort, kCloseMonitor, Install("Drv A", true), kNoPrinter,
        AddPrinter("Drv A", "h2"), "ClosePrinter(h2) -> error 6", Message(6),
        R"(stderr "The handle is invalid.\r\n")"}},
  };
}

class QueueMakeTest : public testing::TestWithParam<Case> {};

TEST_P(QueueMakeTest, CallsOutputAndExitCode) {
  const Case& c = GetParam();
  FakeWin32 fake;
  if (c.setup) c.setup(fake);
  const WideArgs args("queuemake.exe", c.args);

  const int code = RunQueueMake(FakeWin32::InstallApi(), fake.output(), args.argc(), args.argv());

  EXPECT_EQ(code, c.exit_code);
  EXPECT_EQ(fake.log(), c.log);
  // Also holds for the rows whose ClosePrinter is scripted to fail.
  EXPECT_TRUE(fake.OpenHandles().empty());
}

// The row name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, QueueMakeTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Drv A is not in the store, so the run falls through to Drv B. The old P must be gone by then, or
// adding it would fail with 1802.
TEST(QueueMake, ReplacedPrinterHasNewPortAndDriver) {
  FakeWin32 fake;
  fake.driver_store = {"Drv B"};
  fake.printers = {{"P", "Old Driver"}};
  const WCHAR* argv[] = {QP_W("queuemake"), QP_W("P"), QP_W("C:\\new.prn"), QP_W("Drv A"),
                         QP_W("Drv B")};
  EXPECT_EQ(RunQueueMake(FakeWin32::InstallApi(), fake.output(), 5, argv), 0);
  EXPECT_EQ(fake.printers.at("P"), "Drv B");
  EXPECT_EQ(fake.ports.count("C:\\new.prn"), 1u);
  EXPECT_EQ(fake.out(), "Drv B\n");
  EXPECT_EQ(fake.err(), "");
}

// The sticky P forces the path that prints the existing driver. Its 300-character name comes out
// as 255 characters and a newline.
TEST(QueueMake, ExistingDriverNameIsCutAt255Characters) {
  FakeWin32 fake;
  fake.driver_store = {"Drv A"};
  fake.printers = {{"P", std::string(300, 'x')}};
  fake.sticky_printers = {"P"};
  const WCHAR* argv[] = {QP_W("queuemake"), QP_W("P"), QP_W("C:\\out.prn"), QP_W("Drv A")};
  EXPECT_EQ(RunQueueMake(FakeWin32::InstallApi(), fake.output(), 4, argv), 1802);
  EXPECT_EQ(fake.out(), std::string(255, 'x') + "\n");
}

// The name goes in as UTF-16 and must come back as the same UTF-8 bytes, both in the spooler model
// and on stdout.
TEST(QueueMake, NonAsciiNamesPassUnchanged) {
  FakeWin32 fake;
  fake.driver_store = {"Pilote \xC3\xA9t\xC3\xA9"};
  // Kept in a named variable because argv holds a pointer into it during the call.
  const WString driver = Wide("Pilote \xC3\xA9t\xC3\xA9");
  const WCHAR* argv[] = {QP_W("queuemake"), QP_W("P"), QP_W("C:\\out.prn"), driver.c_str()};
  EXPECT_EQ(RunQueueMake(FakeWin32::InstallApi(), fake.output(), 4, argv), 0);
  EXPECT_EQ(fake.printers.at("P"), "Pilote \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(fake.out(), "Pilote \xC3\xA9t\xC3\xA9\n");
}

}  // namespace
}  // namespace quillpost::wintools::test
