// The real queuemake, spoolsight and queuedrop programs under wine: usage,
// error paths, and spoolsight's copies of real writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace quillpost::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kWine = "/usr/lib/wine/wine64";
const char* kWineServer = "/usr/lib/wine/wineserver";
const char* kNoCups = "/nonexistent/quillpost-no-cups.sock";
const char* kAeDebugKey = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";

std::string ExePath(const std::string& tool) {
  return std::string(QP_WINDOWS_EXE_DIR) + "/" + tool + ".exe";
}

// Exit statuses pass through an 8-bit Unix exit status under wine.
int UnderWine(int windows_code) { return windows_code & 0xFF; }

// "Z:\..." names a Linux path for the Windows programs.
std::string ToWindows(const std::string& path) {
  std::string result = "Z:" + path;
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

// Standard error as the program wrote it. The first wine process of a run
// starts wine's own background services, which inherit its standard error;
// when one of them faults, wine's "wine: ..." line lands there too. Our
// programs never write such a line, and a fault of their own still shows in
// the exit status.
std::string ProgramStderr(const std::string& err) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(start, end - start);
    if (line.rfind("wine: ", 0) != 0) kept += line;
    start = end;
  }
  return kept;
}

// Writes `data` with one write() into the existing file, without
// truncating it first, so the directory sees exactly one change.
void WriteInPlace(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
}

void Truncate(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

// Splits spoolsight's output, paths with no separator, at each ".tmp".
std::vector<std::string> SplitPaths(const std::string& out) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = out.find(".tmp", start);
    if (end == std::string::npos) end = out.find(".TMP", start);
    if (end == std::string::npos) break;
    paths.push_back(out.substr(start, end + 4 - start));
    start = end + 4;
  }
  return paths;
}

class WineTools : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access(kWine, X_OK) != 0) {
      skip_reason_ = "wine64 is not installed (/usr/lib/wine/wine64)";
      return;
    }
    for (const char* tool : {"queuemake", "spoolsight", "queuedrop"}) {
      if (std::string(QP_WINDOWS_EXE_DIR).empty() || !fs::exists(ExePath(tool))) {
        skip_reason_ = std::string("the cross-compiled ") + tool +
                       ".exe is missing (is g++-mingw-w64-x86-64 installed?)";
        return;
      }
    }
    const char* shared = getenv("QP_WINEPREFIX");
    if (shared != nullptr && *shared != '\0') {
      prefix_ = shared;
      ASSERT_TRUE(fs::exists(fs::path(prefix_) / "system.reg"))
          << "wine prefix " << prefix_ << " was not prepared";
      return;
    }
    // Run outside CTest: boot a prefix of our own for this run.
    own_prefix_ = MakeTempDir("qp-wineprefix");
    prefix_ = own_prefix_;
    RunOptions options;
    options.env = WineEnv();
    options.timeout = 300s;
    const RunResult boot = RunProcess({kWine, "wineboot", "--init"}, options);
    ASSERT_EQ(boot.exit_status, 0) << boot.err;
    // As wine_prefix.sh: no crash debugger writing into our standard error.
    const RunResult no_debugger = RunProcess({kWine, "reg", "add", kAeDebugKey, "/v", "Debugger",
                                              "/d", "quillpost-no-debugger.exe", "/f"},
                                             options);
    ASSERT_EQ(no_debugger.exit_status, 0) << no_debugger.err;
  }

  static void TearDownTestSuite() {
    if (!own_prefix_.empty()) {
      RunOptions options;
      options.env = WineEnv();
      RunProcess({kWineServer, "-k"}, options);
      RemoveTree(own_prefix_);
      own_prefix_.clear();
    }
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    dir_ = MakeTempDir("qp-wine");
  }

  void TearDown() override {
    if (!dir_.empty()) RemoveTree(dir_);
  }

  // Wine's print spooler loads the host's CUPS queues at every start, and
  // wine 8 can fault when one goes away under it (a developer's printers,
  // scripts/run). These tests are about the tools, so wine gets a CUPS that
  // answers nothing.
  static std::map<std::string, std::string> WineEnv() {
    return {
        {"WINEPREFIX", prefix_}, {"WINEDEBUG", "-all"}, {"LC_ALL", "C"}, {"CUPS_SERVER", kNoCups}};
  }

  static RunResult RunTool(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kWine, ExePath(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = WineEnv();
    options.timeout = 60s;
    RunResult result = RunProcess(argv, options);
    result.err = ProgramStderr(result.err);
    return result;
  }

  // A path spoolsight printed, on this side: C: is the prefix's drive_c.
  static std::string FromWindows(const std::string& path) {
    std::string rest = path.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return drive == 'Z' ? "/" + rest : prefix_ + "/drive_c/" + rest;
  }

  static std::set<std::string> CopiesOnDisk() {
    std::set<std::string> copies;
    const fs::path temp = fs::path(prefix_) / "drive_c/users";
    for (const auto& entry : fs::recursive_directory_iterator(temp)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.rfind("m7r", 0) == 0) copies.insert(entry.path());
    }
    return copies;
  }

  // Waits until standard output has grown past `known` bytes and then stayed
  // the same for a moment; returns everything past `known`.
  static std::string NewOutput(BackgroundProcess& watcher, std::size_t known,
                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out = watcher.Stdout();
    while (out.size() <= known && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      out = watcher.Stdout();
    }
    for (std::string settled; settled != out;) {
      settled = out;
      std::this_thread::sleep_for(400ms);
      out = watcher.Stdout();
    }
    return out.size() > known ? out.substr(known) : std::string();
  }

  // Starts spoolsight on dir_/out.prn (which holds data) and returns once it
  // is watching: writes to another file of the directory trigger copies of
  // out.prn, so the first reported copy shows the watch is armed. The copies
  // of this start-up are taken over (deleted) as the application would.
  void StartWatching(BackgroundProcess& watcher, std::size_t* known) {
    file_ = dir_ + "/out.prn";
    WriteFile(file_, "warm-up");
    RunOptions options;
    options.env = WineEnv();
    ASSERT_TRUE(
        watcher.Start({kWine, ExePath("spoolsight"), ToWindows(dir_), ToWindows(file_)}, options));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string other;
    while (watcher.Stdout().empty() && std::chrono::steady_clock::now() < deadline) {
      ASSERT_FALSE(watcher.Poll().has_value()) << watcher.Stderr();
      other += "x";
      WriteFile(dir_ + "/other.txt", other);
      std::this_thread::sleep_for(300ms);
    }
    const std::string startup = NewOutput(watcher, 0, 0ms);
    ASSERT_FALSE(startup.empty()) << "spoolsight reported nothing: " << watcher.Stderr();
    for (const auto& path : SplitPaths(startup)) {
      EXPECT_EQ(ReadFile(FromWindows(path)), "warm-up");
      fs::remove(FromWindows(path));
    }
    *known = startup.size();
  }

  static inline std::string skip_reason_;
  static inline std::string prefix_;
  static inline std::string own_prefix_;
  std::string dir_;
  std::string file_;
};

TEST_F(WineTools, TooFewArgumentsPrintUsageAndExitOne) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string usage_tail;
  };
  const std::vector<Case> cases = {
      {"queuemake", {"P", "Z:\\tmp\\out.prn"}, " NAME FILENAME [DRIVERS...]"},
      {"spoolsight", {"Z:\\tmp"}, " DIRNAME FILENAME"},
      {"queuedrop", {}, " NAME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const RunResult result = RunTool(c.tool, c.args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out.rfind("Usage: ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find(c.tool + ".exe" + c.usage_tail + "\r\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(WineTools, QueueDropOfMissingPrinterExitsWithOpenErrorSilently) {
  const RunResult result = RunTool("queuedrop", {"Quillpost Missing Printer"});
  EXPECT_EQ(result.exit_status, UnderWine(1801));  // ERROR_INVALID_PRINTER_NAME
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST_F(WineTools, QueueMakeWithoutInstallableDriverExits1797) {
  const std::string port = ToWindows(dir_ + "/out.prn");
  const RunResult result =
      RunTool("queuemake", {"Quillpost Test", port, "No Such Driver A", "No Such Driver B"});
  EXPECT_EQ(result.exit_status, UnderWine(1797));
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Unknown printer driver."), std::string::npos) << result.err;

  // The port is already there on a second run: the run still gets to the
  // drivers and ends the same way.
  const RunResult again = RunTool("queuemake", {"Quillpost Test", port, "No Such Driver A"});
  EXPECT_EQ(again.exit_status, UnderWine(1797));
  EXPECT_EQ(again.err, result.err);
}

TEST_F(WineTools, SpoolSightReportsOneCopyOfEachWrite) {
  BackgroundProcess watcher;
  std::size_t known = 0;
  ASSERT_NO_FATAL_FAILURE(StartWatching(watcher, &known));

  const std::string job = "%!PS-Adobe-3.0 print job bytes\x01\x02\xff";
  WriteInPlace(file_, job);
  const std::string out = NewOutput(watcher, known, 20s);
  const std::vector<std::string> paths = SplitPaths(out);
  ASSERT_EQ(paths.size(), 1u) << out;
  EXPECT_EQ(out, paths[0]) << "no separator after the path";
  EXPECT_EQ(fs::path(FromWindows(paths[0])).filename().string().rfind("m7r", 0), 0u);
  EXPECT_EQ(ReadFile(FromWindows(paths[0])), job);
  fs::remove(FromWindows(paths[0]));
  EXPECT_FALSE(watcher.Poll().has_value()) << watcher.Stderr();
  EXPECT_EQ(ProgramStderr(watcher.Stderr()), "");
}

TEST_F(WineTools, SpoolSightDropsEmptyCopies) {
  BackgroundProcess watcher;
  std::size_t known = 0;
  ASSERT_NO_FATAL_FAILURE(StartWatching(watcher, &known));
  const std::set<std::string> before = CopiesOnDisk();

  Truncate(file_);
  // An empty file gives an empty copy that is deleted, with nothing printed;
  // give the watcher a moment to make and drop it.
  EXPECT_EQ(NewOutput(watcher, known, 1500ms), "");

  // The next write is reported on its own; by then every empty copy is gone.
  const std::string job = "after the empty one";
  WriteInPlace(file_, job);
  const std::string out = NewOutput(watcher, known, 20s);
  const std::vector<std::string> paths = SplitPaths(out);
  ASSERT_EQ(paths.size(), 1u) << out;
  EXPECT_EQ(ReadFile(FromWindows(paths[0])), job);
  std::set<std::string> after = CopiesOnDisk();
  after.erase(FromWindows(paths[0]));
  EXPECT_EQ(after, before);
  fs::remove(FromWindows(paths[0]));
  EXPECT_FALSE(watcher.Poll().has_value()) << watcher.Stderr();
}

TEST_F(WineTools, SpoolSightStopsOnMissingDirectory) {
  const std::string missing = dir_ + "/missing";
  const RunResult result =
      RunTool("spoolsight", {ToWindows(missing), ToWindows(missing + "/out.prn")});
  ASSERT_NE(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  // "Error Code %d: %s" with the code the program exits with.
  const std::string prefix = "Error Code ";
  ASSERT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
  const int code = std::stoi(result.err.substr(prefix.size()));
  EXPECT_EQ(result.exit_status, UnderWine(code));
  const std::string text = result.err.substr(result.err.find(": ") + 2);
  EXPECT_GT(text.size(), 2u) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";
}

TEST_F(WineTools, SpoolSightStopsWhenTheFileIsMissing) {
  // Nothing to copy when the directory changes: the failed copy stops it.
  BackgroundProcess watcher;
  RunOptions options;
  options.env = WineEnv();
  ASSERT_TRUE(watcher.Start(
      {kWine, ExePath("spoolsight"), ToWindows(dir_), ToWindows(dir_ + "/out.prn")}, options));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::string other;
  std::optional<int> status;
  while (!(status = watcher.Poll()) && std::chrono::steady_clock::now() < deadline) {
    other += "x";
    WriteFile(dir_ + "/other.txt", other);
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, UnderWine(2));  // ERROR_FILE_NOT_FOUND
  EXPECT_EQ(watcher.Stdout(), "");
  EXPECT_EQ(ProgramStderr(watcher.Stderr()).rfind("Error Code 2: ", 0), 0u) << watcher.Stderr();
}

}  // namespace
}  // namespace quillpost::test
