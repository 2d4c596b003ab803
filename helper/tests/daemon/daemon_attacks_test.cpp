// What a hostile local user can throw at the daemon, each attack through the
// real daemon, real sockets and real processes of unprivileged accounts.
// Every table asserts the same three things: the attack ends refused, root's
// installation-health probe is answered throughout, and the daemon's memory
// stays where it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "helper_paths.h"
#include "helper_test_env.h"
#include "service_connection.h"
#include "signed_copies.h"
#include "test_account.h"

namespace quillpost::helper::test {
namespace {

using namespace std::chrono_literals;

constexpr char kGeneration[] = "9D3B6E10-4C2A-4F8E-B7D1-2A3C4E5F6071";
constexpr char kStatusRequest[] = "{\"operation\":\"status\"}\n";
constexpr uid_t kNobody = 65534;
// How far the daemon's peak resident size may rise over its idle size.
constexpr long kMemoryAllowanceKib = 32 * 1024;

Json Failure(const std::string& message) { return {{"ok", false}, {"message", message}}; }
// What a served client asking for status gets from the empty test root.
const Json kServed = {{"ok", false},
                      {"code", "repair-required"},
                      {"message", "Printer installation is not complete. Please retry setup."}};

std::optional<long> VmKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

class DaemonAttacks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    auto account = quillpost::test::UnprivilegedAccount();
    ASSERT_TRUE(account) << "no unprivileged test account";
    account_ = *account;
    ResetTestRoot();
    dir_ = quillpost::test::MakeTempDir("qp-attacks");
    ::chmod(dir_.c_str(), 0755);
    quillpost::test::RunOptions options;
    options.env["QUILLPOST_HELPER_GENERATION"] = kGeneration;
    // A whole request gets one second here, not ten.
    options.env["QP_TEST_REQUEST_LIMIT_MS"] = "1000";
    // Under AddressSanitizer freed memory waits in a quarantine of 256 MiB
    // before reuse, which would show as the daemon's own.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] =
        (sanitizer && *sanitizer ? std::string(sanitizer) + ":" : "") + "quarantine_size_mb=8";
    ASSERT_TRUE(daemon_.Start({kHelperBinary, "--daemon"}, options));
    for (int i = 0; i < 500 && !ConnectRaw(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ProbeAnswered()) << daemon_.Stderr();
    std::this_thread::sleep_for(100ms);
    idle_kib_ = VmKib(daemon_.pid(), "VmRSS").value_or(0);
    ASSERT_GT(idle_kib_, 0);
  }
  void TearDown() override {
    if (::geteuid() != 0) return;
    daemon_.Stop(SIGKILL);
    quillpost::test::RemoveTree(dir_);
    ResetTestRoot();
  }

  // Root's installation-health probe, as the installer sends it.
  static bool ProbeAnswered() {
    platform::UniqueFd connection = Connect();
    if (!connection) return false;
    timeval timeout{2, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (!Send(connection.get(), Json{{"operation", "installation-health"}})) return false;
    auto reply = Receive(connection.get());
    return reply == Json{{"ok", true}, {"version", 1}, {"generation", kGeneration}};
  }

  // Probes every 100 milliseconds while `attack` runs; the number of probes
  // that went unanswered.
  int UnansweredProbesDuring(const std::function<void()>& attack, int at_least = 10) {
    std::atomic<bool> done{false};
    std::atomic<int> sent{0}, missed{0};
    std::thread prober([&] {
      while (!done || sent < at_least) {
        ++sent;
        if (!ProbeAnswered()) ++missed;
        std::this_thread::sleep_for(100ms);
      }
    });
    attack();
    done = true;
    prober.join();
    return missed;
  }

  // The daemon's peak resident size over its idle size, in KiB.
  long MemoryRise() const {
    return VmKib(daemon_.pid(), "VmHWM").value_or(LONG_MAX / 2) - idle_kib_;
  }

  std::vector<std::string> AsTestUser(const std::vector<std::string>& argv) const {
    return AsUser(account_.uid, account_.gid, argv);
  }

  quillpost::test::Account account_;
  quillpost::test::BackgroundProcess daemon_;
  std::string dir_;
  long idle_kib_ = 0;
};

// An unsigned program with 64 MiB of junk after its ELF image,
// run by nobody, keeps 32 connections asking for status.
TEST_F(DaemonAttacks, UnsignedPeersWithLargeTailsCostTheDaemonNothing) {
  const std::string attacker = dir_ + "/hostile-peer";
  {
    std::ofstream out(attacker, std::ios::binary);
    out << quillpost::test::ReadFile(QP_HOSTILE_PEER);
    const std::string junk(1 << 20, '\x5a');
    for (int i = 0; i < 64; ++i) out << junk;
  }
  ::chmod(attacker.c_str(), 0755);
  struct Case {
    const char* name;
    std::string connections;
  };
  const Case cases[] = {
      {"32 connections at once", "32"},
      {"a few connections", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillpost::test::RunResult flood;
    const int missed = UnansweredProbesDuring([&] {
      flood = quillpost::test::RunProcess(
          AsUser(kNobody, kNobody, {attacker, "flood", paths::HelperSocket(), c.connections, "3"}));
    });
    EXPECT_EQ(flood.exit_status, 0) << flood.err;
    EXPECT_EQ(missed, 0) << "root's probe went unanswered";
    long answered = 0;
    std::string word;
    std::istringstream(flood.out) >> word >> answered;
    EXPECT_EQ(word, "answered") << flood.out;
    EXPECT_GT(answered, 0) << flood.out;
    // Every connection that got a reply was refused.
    EXPECT_TRUE(daemon_.WaitForStderr(
        " warning: Quillpost printer helper: Untrusted printer client. (client uid 65534, pid ",
        5s));
    EXPECT_EQ(daemon_.Stderr().find("Printer installation is not complete"), std::string::npos);
    EXPECT_LT(MemoryRise(), kMemoryAllowanceKib);
  }
}

// The signed relay, made by its own user to write one byte at a
// time, from 32 connections at once: they may neither hold every slot nor
// hold one longer than a request may take.
TEST_F(DaemonAttacks, SlowVerifiedClientsNeitherHoldSlotsNorStarveOthers) {
  quillpost::test::ExtraAccount other("quillpost-test2");
  ASSERT_TRUE(other.account()) << "no second test account";
  struct Case {
    const char* name;
    int relays;
    const char* pause_ms;
  };
  const Case cases[] = {
      {"32 relays, a byte every 300 ms", 32, "300"},
      {"4 relays, a byte every 150 ms", 4, "150"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<PipedProcess>> relays;
    std::vector<Json> others;
    const int missed = UnansweredProbesDuring([&] {
      for (int i = 0; i < c.relays; ++i) {
        std::vector<std::string> argv{"/usr/bin/env", std::string("LD_PRELOAD=") + QP_SLOW_WRITES,
                                      std::string("QP_SLOW_WRITE_MS=") + c.pause_ms,
                                      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        for (const auto& part : AsTestUser({kBundleApplication, kHelperBinary, "--client"})) {
          argv.push_back(part);
        }
        relays.push_back(std::make_unique<PipedProcess>(argv));
        relays.back()->Write(kStatusRequest);
        relays.back()->CloseInput();
      }
      std::this_thread::sleep_for(500ms);
      // Another user's application is served meanwhile.
      auto result = RunAsUser(other.account()->uid, other.account()->gid,
                              {kBundleApplication, kHelperBinary, "--client"}, kStatusRequest);
      others = Lines(result.out);
    });
    EXPECT_EQ(missed, 0) << "root's probe went unanswered";
    EXPECT_EQ(others, std::vector<Json>{kServed});
    const std::vector<Json> refused[] = {
        {Failure("Unsupported printer helper operation.")},
        {Failure("Printer helper disconnected.")},
    };
    for (auto& relay : relays) {
      auto result = relay->Finish(20s);
      const auto lines = Lines(result.out);
      EXPECT_TRUE(lines == refused[0] || lines == refused[1]) << result.out << result.err;
    }
    EXPECT_LT(MemoryRise(), kMemoryAllowanceKib);
  }
}

// An unsigned program connects, forks a child that keeps the
// connection, and executes the signed relay, which the application started,
// in its own place. The daemon is held still until the relay runs, so it
// finds the relay's image on the connection's process.
TEST_F(DaemonAttacks, ConnectionMadeBeforeTheRelayRanIsNotTheRelays) {
  const std::string attacker = dir_ + "/hostile-peer";
  std::filesystem::copy_file(QP_HOSTILE_PEER, attacker);
  ::chmod(attacker.c_str(), 0755);
  struct Case {
    const char* name;
    std::vector<std::string> program;  // what the application starts
    Json reply;                        // what the connection's writer gets
  };
  const Case cases[] = {
      {"descriptor closed on exec",
       {attacker, "exec-relay", paths::HelperSocket(), "cloexec", kHelperBinary, "--client"},
       Failure("Cannot identify local client.")},
      {"descriptor inherited across exec",
       {attacker, "exec-relay", paths::HelperSocket(), "inherit", kHelperBinary, "--client"},
       Failure("Cannot identify local client.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{kBundleApplication};
    argv.insert(argv.end(), c.program.begin(), c.program.end());
    ASSERT_EQ(::kill(daemon_.pid(), SIGSTOP), 0);
    PipedProcess application(AsTestUser(argv));
    // The child names the process that connected once that runs the relay.
    const bool ready = application.WaitForOutputLine(10s);
    ASSERT_EQ(::kill(daemon_.pid(), SIGCONT), 0);
    ASSERT_TRUE(ready);
    auto result = application.Finish();
    std::vector<std::string> lines;
    std::istringstream stream(result.out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u) << result.out << result.err;
    EXPECT_EQ(lines[0].rfind("relay ", 0), 0u) << result.out;
    EXPECT_EQ(Json::parse(lines[1], nullptr, false), c.reply) << result.out;
    EXPECT_TRUE(ProbeAnswered());
    EXPECT_LT(MemoryRise(), kMemoryAllowanceKib);
  }

  // The relay's own connection, looked at just as late, is served.
  ASSERT_EQ(::kill(daemon_.pid(), SIGSTOP), 0);
  PipedProcess application(AsTestUser({kBundleApplication, kHelperBinary, "--client"}));
  application.Write(kStatusRequest);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(::kill(daemon_.pid(), SIGCONT), 0);
  EXPECT_EQ(Lines(application.Finish().out), std::vector<Json>{kServed});
}

// The signed relay, identified, stops being the code that was verified
// before its request is complete: a preloaded shim, as its user can, sends
// the first byte, waits until the daemon has read it and then changes the
// relay or its application. The daemon looks again once the request is in.
TEST_F(DaemonAttacks, ClientThatChangesBeforeItsRequestIsCompleteIsRefused) {
  const std::string attacker = dir_ + "/hostile-peer";
  std::filesystem::copy_file(QP_HOSTILE_PEER, attacker);
  ::chmod(attacker.c_str(), 0755);
  struct Case {
    const char* name;
    std::string change;  // QP_MID_REQUEST
    Json reply;          // what the connection's writer gets
  };
  const Case cases[] = {
      {"nothing changes", "none", kServed},
      {"the relay executes an unsigned program that sends the rest", "exec:" + attacker,
       Failure("Printer client exited.")},
      {"the relay's descriptor is no longer closed on exec", "unmark",
       Failure("Cannot identify local client.")},
      {"the application is killed", "orphan", Failure("Client ownership mismatch.")},
      {"the application executes an unsigned program", "parent-exec:" + attacker,
       Failure("Quillpost exited.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{
        "/usr/bin/env", std::string("LD_PRELOAD=") + QP_CHANGE_MID_REQUEST,
        "QP_MID_REQUEST=" + c.change, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    for (const auto& part : AsTestUser({kBundleApplication, kHelperBinary, "--client"})) {
      argv.push_back(part);
    }
    PipedProcess application(argv);
    application.Write(kStatusRequest);
    application.CloseInput();
    auto result = application.Finish();
    EXPECT_EQ(Lines(result.out), std::vector<Json>{c.reply}) << result.out << result.err;
    EXPECT_TRUE(ProbeAnswered());
    EXPECT_LT(MemoryRise(), kMemoryAllowanceKib);
  }
}

}  // namespace
}  // namespace quillpost::helper::test
