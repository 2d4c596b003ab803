// spoolsight against the scripted kernel: the watch loop, the copy step,
// the reporter threads and the error line, call by call.
#include "spoolsight.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_win32.h"

namespace quillpost::wintools::test {
namespace {

// Runs RunSpoolSight against FakeWin32, which writes down the Win32 calls and output as lines of
// text, and compares those lines and the exit code with what is expected. The constants and small
// builders below spell single log lines. Cases() strings them into whole runs, and the
// parameterized test plays each case on a fresh fake. A setup must be applied before the run,
// since it queues the file changes and the errors that calls will return. The separate tests at
// the end look at the output and the files left behind instead of the call order.
const std::string kFile = R"(C:\spool\out.prn)";
const std::string kFirst = R"(FindFirstChangeNotificationW("C:\spool", 0, 0x10) -> n1)";
const std::string kSignalled = "WaitForSingleObjectEx(n1, INFINITE, 0) -> signalled";
// The usual end of a run: once the queued changes are used up the wait fails, which breaks the
// otherwise endless loop. That is why runs in which nothing else stops the watch exit with 6.
const std::string kWaitFails = "WaitForSingleObjectEx(n1, INFINITE, 0) -> failed, error 6";
const std::string kRearm = "FindNextChangeNotification(n1) -> ok";
// Expected when a step after a signalled wait stops the watch, and then before the FormatMessageW
// line. Logs that end in a failed wait do not contain it.
const std::string kCloseWatch = "FindCloseChangeNotification(n1) -> ok";
const std::string kTempPath = R"(GetTempPathW(260) -> "C:\Temp\")";

// The number counts temporary files within one run, starting at 1. A copy that is later deleted
// still uses up its number.
std::string Copy(int n) { return R"(C:\Temp\m7r)" + std::to_string(n) + ".tmp"; }
std::string TempFile(int n) {
  return R"(GetTempFileNameW("C:\Temp\", "m7r", 0) -> ")" + Copy(n) + "\"";
}
// The last argument has to be 0, meaning overwrite: GetTempFileNameW has already created the
// target, so a copy that refused existing files would fail.
std::string CopyFile(int n) {
  return R"(CopyFileW("C:\spool\out.prn", ")" + Copy(n) + R"(", 0) -> ok)";
}
// The parameter is logged as the word "param", which keeps a pointer value that changes between
// runs out of the comparison.
std::string StartThread(int n) {
  return "CreateThread(null, 0, ReportCopy, param, 0, null) -> t" + std::to_string(n);
}
std::string OpenCopy(int copy, int file) {
  return R"(CreateFileW(")" + Copy(copy) + R"(", 0x80000000, 0x1, null, 3, 0x80, null) -> f)" +
         std::to_string(file);
}
std::string Message(DWORD code) {
  return "FormatMessageW(0x1200, null, " + std::to_string(code) + ", 0x400, buffer, 256, null)";
}
// In this raw string \r\n is four literal characters, because the log shows line ends escaped.
// fake.err() holds the real CR and LF, so tests that read it use an ordinary string.
const std::string kStopLine = R"(stderr "Error Code 6: The handle is invalid.\r\n")";

// One change: the watched file gets `content` before the wait returns.
std::function<void(FakeWin32&)> Write(std::string content) {
  // The lambda owns a copy of the text, as it runs during the wait, long after Write has returned.
  return [content](FakeWin32& f) { f.files[kFile] = content; };
}

struct Case {
  std::string name;
  std::vector<std::string> args;  // after the program path
  // May be null, when a case needs no scripting.
  std::function<void(FakeWin32&)> setup;
  // The Win32 error that stopped the watch, or 1 for wrong usage. Errors inside a reporter thread
  // show up only in its "returns" line and do not change this.
  int exit_code;
  std::vector<std::string> log;
};

// GoogleTest finds this by argument-dependent lookup, so failures show the case name and not a
// dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Copies kFile while being initialized, so it has to stay below it: globals of one source file are
// set up in order of definition.
const std::vector<std::string> kArgs = {R"(C:\spool)", kFile};

std::vector<Case> Cases() {
  return {
      {"OnlyDirnameIsUsage",
       {R"(C:\spool)"},
       nullptr,
       1,
       {R"(stdout "Usage: spoolsight.exe DIRNAME FILENAME\n")"}},
      {"MissingDirectoryStopsAtOnce",
       kArgs,
       [](FakeWin32& f) { f.Script("FindFirstChangeNotificationW", {ERROR_PATH_NOT_FOUND}); },
       3,
       {R"(FindFirstChangeNotificationW("C:\spool", 0, 0x10) -> error 3)", Message(3),
        R"(stderr "Error Code 3: The system cannot find the path specified.\r\n")"}},
      {"CopyIsReportedWithoutSeparator",
       kArgs,
       [](FakeWin32& f) { f.changes = {Write("job one")}; },
       6,
       {kFirst, kSignalled, kTempPath, TempFile(1), CopyFile(1), StartThread(1), "t1 runs",
        OpenCopy(1, 1), "GetFileSizeEx(f1) -> 7", "stdout \"" + Copy(1) + "\"",
        "CloseHandle(f1) -> ok", "t1 returns 0", "CloseHandle(t1) -> ok", kRearm, kWaitFails,
        Message(6), kStopLine}},
      {"EmptyCopyIsDeletedSilently",
       kArgs,
       [](FakeWin32& f) { f.changes = {Write("")}; },
       6,
       {kFirst, kSignalled, kTempPath, TempFile(1), CopyFile(1), StartThread(1), "t1 runs",
        OpenCopy(1, 1), "GetFileSizeEx(f1) -> 0", "CloseHandle(f1) -> ok",
        "DeleteFileW(\"" + Copy(1) + "\") -> ok", "t1 returns 0", "CloseHandle(t1) -> ok", kRearm,
        kWaitFails, Message(6), kStopLine}},
      {"MissingFileStopsWithCopyError",
       kArgs,
       [](FakeWin32& f) { f.changes = {[](FakeWin32&) {}}; },
       2,
       {kFirst, kSignalled, kTempPath, TempFile(1),
        R"(CopyFileW("C:\spool\out.prn", "C:\Temp\m7r1.tmp", 0) -> error 2)", kCloseWatch,
        Message(2), R"(stderr "Error Code 2: The system cannot find the file specified.\r\n")"}},
      {"LockedFileStopsWithCopyError",
       kArgs,
       [](FakeWin32& f) {
         // Every late failure needs a queued change first. Without one the wait would fail at once
         // and the scripted call would not be reached.
         f.changes = {Write("x")};
         f.Script("CopyFileW", {ERROR_SHARING_VIOLATION});
       },
       32,
       {kFirst, kSignalled, kTempPath, TempFile(1),
        R"(CopyFileW("C:\spool\out.prn", "C:\Temp\m7r1.tmp", 0) -> error 32)", kCloseWatch,
        Message(32),
        R"(stderr "Error Code 32: The process cannot access the file because it is being used by another process.\r\n")"}},
      {"TempPathFailureStops",
       kArgs,
       [](FakeWin32& f) {
         f.changes = {Write("x")};
         f.Script("GetTempPathW", {ERROR_ACCESS_DENIED});
       },
       5,
       {kFirst, kSignalled, "GetTempPathW(260) -> error 5", kCloseWatch, Message(5),
        R"(stderr "Error Code 5: Access is denied.\r\n")"}},
      {"TempFileFailureStops",
       kArgs,
       [](FakeWin32& f) {
         f.changes = {Write("x")};
         f.Script("GetTempFileNameW", {ERROR_ACCESS_DENIED});
       },
       5,
       {kFirst, kSignalled, kTempPath, R"(GetTempFileNameW("C:\Temp\", "m7r", 0) -> error 5)",
        kCloseWatch, Message(5), R"(stderr "Error Code 5: Access is denied.\r\n")"}},
      {"ThreadFailureStops",
       kArgs,
       [](FakeWin32& f) {
         f.changes = {Write("x")};
         // The temporary file is already filled when this fails, so the log holds a successful
         // CopyFileW before the error.
         f.Script("CreateThread", {ERROR_NOT_ENOUGH_MEMORY});
       },
       8,
       {kFirst, kSignalled, kTempPath, TempFile(1), CopyFile(1),
        "CreateThread(null, 0, ReportCopy, param, 0, null) -> error 8", kCloseWatch, Message(8),
        R"(stderr "Error Code 8: Not enough memory resources are available to process this command.\r\n")"}},
      {"RearmFailureStops",
       kArgs,
       [](FakeWin32& f) {
         f.changes = {Write("")};
         // This gives the same exit code 6 as the usual end. Only the log tells them apart: here
         // the watch is closed and no second wait follows.
         f.Script("FindNextChangeNotification", {ERROR_INVALID_HANDLE});
       },
       6,
       {kFirst, kSignalled, kTempPath, TempFile(1), CopyFile(1), StartThread(1), "t1 runs",
        OpenCopy(1, 1), "GetFileSizeEx(f1) -> 0", "CloseHandle(f1) -> ok",
        "DeleteFileW(\"" + Copy(1) + "\") -> ok", "t1 returns 0", "CloseHandle(t1) -> ok",
        "FindNextChangeNotification(n1) -> error 6", kCloseWatch, Message(6), kStopLine}},
      {"FailureWithoutCodeExitsZeroSilently",
       kArgs,
       [](FakeWin32& f) { f.wait_end_error = 0; },
       0,
       {kFirst, "WaitForSingleObjectEx(n1, INFINITE, 0) -> failed, error 0"}},
      {"ReporterOpenFailureKeepsCopyAndWatching",
       kArgs,
       [](FakeWin32& f) {
         f.changes = {Write("x")};
         // The reporter gives up before it has a handle, so nothing is closed or deleted, and the
         // main loop rearms as usual.
         f.Script("CreateFileW", {ERROR_ACCESS_DENIED});
       },
       6,
       {kFirst, kSignalled, kTempPath, TempFile(1), CopyFile(1), StartThread(1), "t1 runs",
        R"(CreateFileW("C:\Temp\m7r1.tmp", 0x80000000, 0x1, null, 3, 0x80, null) -> error 5)",
        "t1 returns 5", "CloseHandle(t1) -> ok", kRearm, kWaitFails, Message(6), kStopLine}},
      {"ReporterSizeFailureDeletesCopy",
       kArgs,
       [](FakeWin32& f) {
         f.changes = {Write("x")};
         // Unlike the failed open, the copy is removed here, after its handle is closed. The
         // thread returns 5, yet the run still ends with 6.
         f.Script("GetFileSizeEx", {ERROR_ACCESS_DENIED});
       },
       6,
       {kFirst, kSignalled, kTempPath, TempFile(1), CopyFile(1), StartThread(1), "t1 runs",
        OpenCopy(1, 1), "GetFileSizeEx(f1) -> error 5", "CloseHandle(f1) -> ok",
        "DeleteFileW(\"" + Copy(1) + "\") -> ok", "t1 returns 5", "CloseHandle(t1) -> ok", kRearm,
        kWaitFails, Message(6), kStopLine}},
      {"ReporterCloseFailureAfterReport",
       kArgs,
       [](FakeWin32& f) {
         f.changes = {Write("x")};
         // One queued error serves one call: closing f1 takes it, and closing t1 afterwards
         // succeeds. The path is already printed by then, so the copy stays.
         f.Script("CloseHandle", {ERROR_INVALID_HANDLE});
       },
       6,
       {kFirst, kSignalled, kTempPath, TempFile(1), CopyFile(1), StartThread(1), "t1 runs",
        OpenCopy(1, 1), "GetFileSizeEx(f1) -> 1", "stdout \"" + Copy(1) + "\"",
        "CloseHandle(f1) -> error 6", "t1 returns 6", "CloseHandle(t1) -> ok", kRearm, kWaitFails,
        Message(6), kStopLine}},
  };
}

class SpoolSightTest : public testing::TestWithParam<Case> {};

int RunWatch(FakeWin32& fake, const std::vector<std::string>& args) {
  // Needs a name, because argv() must stay valid for the whole call.
  const WideArgs wide("spoolsight.exe", args);
  return RunSpoolSight(FakeWin32::WatchCalls(), fake.output(), wide.argc(), wide.argv());
}

TEST_P(SpoolSightTest, CallsOutputAndExitCode) {
  const Case& c = GetParam();
  FakeWin32 fake;
  if (c.setup) c.setup(fake);
  EXPECT_EQ(RunWatch(fake, c.args), c.exit_code);
  // Compares the whole sequence, so an extra, missing or reordered call fails the case even if the
  // exit code is right.
  EXPECT_EQ(fake.log(), c.log);
}

// Case names become test names, so they must be unique and made of letters and digits, without
// spaces.
INSTANTIATE_TEST_SUITE_P(Paths, SpoolSightTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Each notification makes its own copy, holding the file as it was then.
TEST(SpoolSight, EachChangeIsReportedWithItsOwnCopy) {
  FakeWin32 fake;
  // The empty middle change takes copy 2, which is deleted unprinted. The output is therefore the
  // paths of copies 1 and 3, run together.
  fake.changes = {Write("first job"), Write(""), Write("second job")};
  EXPECT_EQ(RunWatch(fake, kArgs), 6);
  EXPECT_EQ(fake.out(), Copy(1) + Copy(3));
  EXPECT_EQ(fake.files.at(Copy(1)), "first job");
  EXPECT_EQ(fake.files.count(Copy(2)), 0u);
  EXPECT_EQ(fake.files.at(Copy(3)), "second job");
  EXPECT_EQ(fake.err(), "Error Code 6: The handle is invalid.\r\n");
}

// Reporters that run after the main thread moved on still print the copy
// they were given: the path is theirs, not the main thread's buffer.
TEST(SpoolSight, LateReportersKeepTheirOwnPaths) {
  FakeWin32 fake;
  // Holds the thread bodies back until RunThreads(), so both reporters start after RunSpoolSight
  // has returned. Nothing may be printed before that.
  fake.defer_threads = true;
  fake.changes = {Write("a"), Write("bb")};
  EXPECT_EQ(RunWatch(fake, kArgs), 6);
  EXPECT_EQ(fake.out(), "");
  fake.RunThreads();
  EXPECT_EQ(fake.out(), Copy(1) + Copy(2));
}

// The copy that failed stays behind, empty, as the system made it.
TEST(SpoolSight, FailedCopyLeavesEmptyTemporaryFile) {
  FakeWin32 fake;
  // Signals a change without creating the watched file, so CopyFileW fails with error 2.
  fake.changes = {[](FakeWin32&) {}};
  EXPECT_EQ(RunWatch(fake, kArgs), 2);
  // at() throws if the entry is absent, so this checks that the file exists as well as that it is
  // empty.
  EXPECT_EQ(fake.files.at(Copy(1)), "");
}

TEST(SpoolSight, ExtraArgumentsAreIgnored) {
  FakeWin32 fake;
  fake.changes = {Write("job")};
  std::vector<std::string> args = kArgs;
  args.push_back("extra");
  EXPECT_EQ(RunWatch(fake, args), 6);
  EXPECT_EQ(fake.out(), Copy(1));
}

}  // namespace
}  // namespace quillpost::wintools::test
