// The service supervisor, driven through its command line the way the
// installer drives launchctl, running real service processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace quillpost::test {
namespace {

// Loads, queries and unloads real services by running the launchctl program, and judges each step
// by exit status, by the lines the fixture program adds to a record file and by the log that takes
// its standard error. SetUp gives each test a directory and a label; Definition and Write turn
// them into a plist, Launchctl acts on it, and Starts or WaitForStarts reads back what ran.
// TearDown unloads the label, so a test may end with its service still loaded. A Start is one
// record line: monotonic milliseconds, then the process id.
struct Start {
  long long ms;
  pid_t pid;
};

class SupervisorTest : public ::testing::Test {
 protected:
  // The state file is named after the label, so carrying the test's name in it keeps two tests
  // from sharing state in the common runtime directory.
  void SetUp() override {
    dir_ = MakeTempDir("qp-supervisor");
    label_ = "app.quillpost.test." +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Boots out first, because a loaded service may still write its record and log into the
  // directory. The result is ignored: the test may have unloaded the label already or never loaded
  // it.
  void TearDown() override {
    Launchctl({"bootout", "system/" + label_});
    RemoveTree(dir_);
  }

  RunResult Launchctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QP_LAUNCHCTL};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    // Twenty seconds, twice the longest throttle interval that the definitions here ask for.
    options.timeout = std::chrono::milliseconds(20000);
    return RunProcess(argv, options);
  }

  // A definition with the seven keys; `extra` replaces nothing, it is
  // appended inside the top-level dictionary.
  std::string Definition(const std::string& mode, int throttle, bool keepAlive,
                         const std::string& label) {
    // Values go in unescaped, so a label, mode or path holding < or & would break the XML. The
    // refusal test searches this text for exact pieces such as <integer>10</integer>, so a change
    // of spelling here has to be made there too.
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "<key>Label</key><string>" << label << "</string>\n"
        << "<key>ProgramArguments</key><array><string>" << QP_FIXTURE << "</string><string>" << mode
        << "</string><string>" << Record() << "</string></array>\n"
        << "<key>EnvironmentVariables</key><dict><key>QP_MARK</key><string>m-1</string></dict>\n"
        << "<key>RunAtLoad</key><true/>\n"
        << "<key>KeepAlive</key>" << (keepAlive ? "<true/>" : "<false/>") << "\n"
        << "<key>ThrottleInterval</key><integer>" << throttle << "</integer>\n"
        << "<key>StandardErrorPath</key><string>" << Log() << "</string>\n"
        << "</dict>\n</plist>\n";
    return xml.str();
  }
  std::string Write(const std::string& text) {
    std::string path = dir_ + "/service.plist";
    WriteFile(path, text);
    return path;
  }
  std::string Record() const { return dir_ + "/starts"; }
  std::string Log() const { return dir_ + "/service.log"; }

  // Gives an empty list while the record file does not exist, since the first extraction then
  // fails.
  std::vector<Start> Starts() {
    std::vector<Start> out;
    std::ifstream in(Record());
    Start s{};
    while (in >> s.ms >> s.pid) out.push_back(s);
    return out;
  }
  // Polls until `n` starts are recorded or two seconds per start pass.
  std::vector<Start> WaitForStarts(size_t n) {
    // Up to 400 rounds of 10 ms for each start: waiting for 3 starts can sleep 1200 times, or 12
    // seconds, before giving up.
    for (int i = 0; i < 400 * static_cast<int>(n); ++i) {
      auto starts = Starts();
      if (starts.size() >= n) return starts;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // May hold fewer than n starts, so callers check the size before they index.
    return Starts();
  }

  std::string dir_;
  std::string label_;
};

// Signal 0 delivers nothing and only tests whether the process could be signalled. An exited child
// that nobody has reaped still counts as alive; another user's process, when the caller is not
// root, does not.
bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

TEST_F(SupervisorTest, BootstrapRunsTheProgramWithItsEnvironmentAndBootoutStopsIt) {
  // Puts a line in the log beforehand, so that truncating it would show in the comparison below.
  WriteFile(Log(), "earlier line\n");
  auto plist = Write(Definition("stay", 10, true, label_));
  EXPECT_EQ(Launchctl({"print", "system/" + label_}).exit_status, 113);

  auto boot = Launchctl({"bootstrap", "system", plist});
  ASSERT_EQ(boot.exit_status, 0) << boot.err;
  auto starts = WaitForStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(Launchctl({"print", "system/" + label_}).exit_status, 0);
  // A second bootstrap of a loaded label is refused and starts nothing.
  EXPECT_NE(Launchctl({"bootstrap", "system", plist}).exit_status, 0);

  auto out = Launchctl({"bootout", "system/" + label_});
  EXPECT_EQ(out.exit_status, 0) << out.err;
  EXPECT_EQ(Launchctl({"print", "system/" + label_}).exit_status, 113);
  // Checked without a wait: bootout may return only once the program is gone.
  EXPECT_FALSE(Alive(starts[0].pid));
  // KeepAlive is on, so this also shows that being stopped by bootout does not count as an exit
  // that calls for a restart.
  EXPECT_EQ(Starts().size(), 1u);
  // Standard error was appended to, and the environment is the definition's
  // alone.
  EXPECT_EQ(ReadFile(Log()), "earlier line\nfixture started MARK=m-1 PATH=(unset)\n");

  // Loadable again once booted out.
  ASSERT_EQ(Launchctl({"bootstrap", "system", plist}).exit_status, 0);
  // The record file outlives the bootout, so the second load brings the total to 2.
  EXPECT_EQ(WaitForStarts(2).size(), 2u);
}

TEST_F(SupervisorTest, TheServiceKeepsNoDescriptorOfWhoeverLoadedIt) {
  // As an installer run under a caller's lock holds it: open across exec.
  const int inherited = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(inherited, 0);
  auto boot = Launchctl({"bootstrap", "system", Write(Definition("stay", 10, true, label_))});
  ::close(inherited);
  ASSERT_EQ(boot.exit_status, 0) << boot.err;
  // The program writes its own record line, so after this wait the id belongs to a process past
  // its exec, and the descriptors listed below are the program's.
  auto starts = WaitForStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  std::vector<std::string> open;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(starts[0].pid) + "/fd")) {
    open.push_back(entry.path().filename());
  }
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(SupervisorTest, KeepAliveRestartsNoSoonerThanTheThrottleInterval) {
  ASSERT_EQ(
      Launchctl({"bootstrap", "system", Write(Definition("exit", 1, true, label_))}).exit_status,
      0);
  auto starts = WaitForStarts(3);
  ASSERT_GE(starts.size(), 3u);
  // The program notes its start after exec, whose delay varies a little;
  // without the throttle the starts would be milliseconds apart.
  for (size_t i = 1; i < starts.size(); ++i) {
    // The interval is 1000 ms, less 100 ms of slack: starts at 5000 and 5950 pass, starts at 5000
    // and 5880 do not.
    EXPECT_GE(starts[i].ms - starts[i - 1].ms, 900) << "start " << i;
  }
  EXPECT_EQ(Launchctl({"print", "system/" + label_}).exit_status, 0);
  EXPECT_EQ(Launchctl({"bootout", "system/" + label_}).exit_status, 0);
}

TEST_F(SupervisorTest, WithoutKeepAliveAnExitedProgramStaysLoadedButIsNotRestarted) {
  ASSERT_EQ(
      Launchctl({"bootstrap", "system", Write(Definition("exit", 0, false, label_))}).exit_status,
      0);
  ASSERT_EQ(WaitForStarts(1).size(), 1u);
  // The throttle interval is 0, so a wrong restart would have no interval to wait out and should
  // show within these 300 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_EQ(Launchctl({"print", "system/" + label_}).exit_status, 0);
}

TEST_F(SupervisorTest, RefusesUnusableDefinitionsAndTargets) {
  struct Case {
    const char* name;
    std::string plist;
  };
  std::string good = Definition("stay", 10, true, label_);
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    // Changes the first match only. If the piece is missing, find gives npos and replace throws,
    // so a pattern that no longer fits fails the test instead of trying the good definition
    // unchanged.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const Case cases[] = {
      {"not xml", "not a property list"},
      {"no label", replace("<key>Label</key><string>" + label_ + "</string>", "")},
      {"label escapes the state directory", replace(label_, "../" + label_)},
      {"relative program", replace(std::string("<string>") + QP_FIXTURE, "<string>fixture")},
      {"keep-alive not a boolean",
       replace("<key>KeepAlive</key><true/>", "<key>KeepAlive</key><string>yes</string>")},
      {"negative throttle", replace("<integer>10</integer>", "<integer>-1</integer>")},
      {"unknown key",
       replace("<key>RunAtLoad</key>", "<key>Sockets</key><true/><key>RunAtLoad</key>")},
  };
  for (const auto& c : cases) {
    auto result = Launchctl({"bootstrap", "system", Write(c.plist)});
    EXPECT_NE(result.exit_status, 0) << c.name;
    EXPECT_FALSE(result.err.empty()) << c.name;
  }
  // Looks for leftovers of all the refused loads at once: no label held and no program run.
  EXPECT_EQ(Launchctl({"print", "system/" + label_}).exit_status, 113);
  EXPECT_TRUE(Starts().empty());

  EXPECT_EQ(Launchctl({"bootout", "system/" + label_}).exit_status, 3);
  // Status 64 marks a command that is itself malformed: a label with a slash, a target without its
  // system/ prefix, an unknown subcommand. A well-formed target that is not loaded gives 113 from
  // print and 3 from bootout.
  EXPECT_EQ(Launchctl({"print", "system/../etc"}).exit_status, 64);
  EXPECT_EQ(Launchctl({"print", label_}).exit_status, 64);
  EXPECT_EQ(Launchctl({"start"}).exit_status, 64);
}

// The supervisor's state is root's alone. A user can neither
// read a stale process id out of it nor hold it, and nothing of it outlives
// a bootout, so bootout never signals a process it did not start.
TEST_F(SupervisorTest, StateIsRootsAloneAndGoesAtBootout) {
  // Only root can switch to user 65534 through setpriv and own the runtime directory at the same
  // time.
  if (geteuid() != 0) GTEST_SKIP() << "the attacker runs as nobody";
  const std::string state = std::string(QP_RUNTIME_DIR) + "/" + label_ + ".lock";
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  // Holds `path` locked as nobody; says "held" once it does.
  auto hold = [&](BackgroundProcess& holder, const std::string& path) {
    std::vector<std::string> argv = as_nobody;
    argv.insert(argv.end(), {"/usr/bin/flock", "-n", "-x", path, "-c", "echo held; exec sleep 60"});
    EXPECT_TRUE(holder.Start(argv));
    // Waits at most 200 rounds of 10 ms, and ends early on output or on exit; with -n, flock exits
    // at once when the lock is taken.
    for (int i = 0; i < 200 && holder.Stdout().empty() && !holder.Poll(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return holder.Stdout() == "held\n";
  };
  auto plist = Write(Definition("stay", 10, true, label_));
  struct Case {
    const char* name;
    std::function<void(BackgroundProcess& holder, pid_t bystander)> arrange;
  };
  const Case cases[] = {
      {"a user tries to hold the state of a loaded service",
       [&](BackgroundProcess& holder, pid_t) {
         // As a supervisor started under umask 0 would have made it.
         ASSERT_EQ(chmod(QP_RUNTIME_DIR, 0777), 0);
         auto boot = Launchctl({"bootstrap", "system", plist});
         ASSERT_EQ(boot.exit_status, 0) << boot.err;
         struct stat info {};
         ASSERT_EQ(lstat(QP_RUNTIME_DIR, &info), 0);
         // EnsureRuntimeDirectory has to bring the 0777 set above back to 0755; the mask drops the
         // file type and keeps the permission and special bits.
         EXPECT_EQ(info.st_mode & 07777, 0755u);
         ASSERT_EQ(lstat(state.c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 07777, 0600u);
         EXPECT_FALSE(hold(holder, state));
         EXPECT_EQ(Launchctl({"bootout", "system/" + label_}).exit_status, 0);
       }},
      {"state an older release left open to all, naming a process that reused the id, "
       "held by a user",
       [&](BackgroundProcess& holder, pid_t bystander) {
         // Mode 0644 leaves 044 after the mask 077, so Trusted refuses the file. LoadedSupervisor
         // then reports nothing loaded although the file is locked, and the id in it goes unused.
         WriteFile(state, std::to_string(bystander) + "\n", 0644);
         ASSERT_TRUE(hold(holder, state));
         EXPECT_EQ(Launchctl({"print", "system/" + label_}).exit_status, 113);
         EXPECT_EQ(Launchctl({"bootout", "system/" + label_}).exit_status, 3);
         auto boot = Launchctl({"bootstrap", "system", plist});
         // Loading succeeds while the old file is still locked, because ClaimLabel renames a fresh
         // file over the path and locks that one.
         ASSERT_EQ(boot.exit_status, 0) << boot.err;
         EXPECT_EQ(Launchctl({"bootout", "system/" + label_}).exit_status, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A process of root's that must never be signalled.
    BackgroundProcess bystander;
    ASSERT_TRUE(bystander.Start({"/bin/sleep", "60"}));
    BackgroundProcess holder;
    // A failed ASSERT inside arrange returns from the lambda alone, so the checks and the clean-up
    // below still run.
    c.arrange(holder, bystander.pid());
    // The service is gone, and so is its state.
    EXPECT_EQ(Launchctl({"print", "system/" + label_}).exit_status, 113);
    EXPECT_FALSE(std::filesystem::exists(state));
    EXPECT_FALSE(bystander.Poll().has_value()) << "the bystander was signalled";
    holder.Stop(SIGKILL);
    bystander.Stop(SIGKILL);
  }
}

}  // namespace
}  // namespace quillpost::test
