// What a flood of connections may cost the server binary, and what it does
// when threads or descriptors run out: connections are bounded in all and
// per peer address (the longest-waiting one gives way to a new one), an
// accept that fails rests the listener and is logged once, and a thread
// that cannot be made refuses one connection while the server lives on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "job_fixture.h"
#include "server_client.h"

namespace quillpost {
namespace {

const std::string kIconRequest = "GET /icon.png HTTP/1.1\r\nHost: localhost\r\n\r\n";

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// True when the peer has closed `fd` (end of file or reset) within the time.
bool ClosedByPeer(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char byte;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Sends a request for the icon on `fd` and reads the status line of the
// answer; 0 when none comes.
int IconStatus(int fd) {
  if (!SendAll(fd, kIconRequest)) return 0;
  std::string answer;
  char data[4096];
  while (answer.find("\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return 0;
    ssize_t n = recv(fd, data, sizeof(data), 0);
    if (n <= 0) return 0;
    answer.append(data, static_cast<size_t>(n));
  }
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Waits until the server runs `threads` threads, up to 5 seconds.
bool WaitForThreads(pid_t pid, long threads) {
  for (int i = 0; i < 500; ++i) {
    if (test::ProcessStatusNumber(pid, "Threads") == threads) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// With 64 descriptors the server serves at most 24 connections, 12 from one
// address.
constexpr rlim_t kDescriptors = 64;
constexpr int kLimit = 24;
constexpr int kPerPeer = 12;

struct Group {
  const char* address;  // the loopback address the connections come from
  int count;
  bool busy;    // each is in the middle of a request, not waiting for one
  int evicted;  // how many of them, the oldest first, the server closes
};

struct LimitCase {
  const char* title;
  std::vector<Group> groups;
  const char* probe;  // the address of a last connection that asks for the icon
  bool probe_served;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.title; }

class ConnectionLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ConnectionLimits, LongestWaitingGivesWay) {
  const LimitCase& c = GetParam();
  test::BinaryServer server;
  test::RunOptions options;
  options.limits[RLIMIT_NOFILE] = kDescriptors;
  ASSERT_TRUE(server.Start({}, options));

  // A Get-Printer-Attributes whose chunked body goes on after the message:
  // the server has read the request and drops the rest as it comes.
  IppPtr request = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, server.port());
  std::string busy_request =
      "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" +
      test::Chunk(test::EncodeIpp(request.get()));

  // Each group's connections in order, so that which one waited longest is
  // known. A connection closed to make room holds its thread until it has
  // ended, and the server refuses new ones while too many are ending; so
  // each one is waited for, and the table shows the order alone.
  std::vector<std::vector<int>> groups;
  long running = 0;  // connections the server serves
  for (const Group& group : c.groups) {
    std::vector<int> fds;
    for (int i = 0; i < group.count; ++i) {
      int fd = test::ConnectFrom(group.address, server.port());
      ASSERT_GE(fd, 0) << group.address;
      if (group.busy) {
        ASSERT_TRUE(SendAll(fd, busy_request));
      }
      fds.push_back(fd);
      if (i >= kPerPeer)
        ASSERT_TRUE(ClosedByPeer(fds[i - kPerPeer], 3000)) << group.address << " connection " << i;
      else
        ++running;
      ASSERT_TRUE(WaitForThreads(server.pid(), 2 + running))
          << group.address << " connection " << i;
    }
    groups.push_back(fds);
  }
  // Until the server has read their requests, busy connections would still
  // count as waiting for one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int probe = test::ConnectFrom(c.probe, server.port());
  ASSERT_GE(probe, 0);
  EXPECT_EQ(IconStatus(probe), c.probe_served ? 200 : 0) << server.Stderr();
  close(probe);

  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t i = 0; i < groups[g].size(); ++i) {
      bool evicted = static_cast<int>(i) < c.groups[g].evicted;
      EXPECT_EQ(ClosedByPeer(groups[g][i], evicted ? 3000 : 0), evicted)
          << c.groups[g].address << " connection " << i;
    }
  }
  EXPECT_LE(test::ProcessStatusNumber(server.pid(), "Threads"), kLimit + kLimit / 8 + 2);
  for (const auto& fds : groups)
    for (int fd : fds) close(fd);
  std::string log = server.Stderr();
  EXPECT_NE(log.find("Connection limit reached (24 in all, 12 from one address)"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Floods, ConnectionLimits,
    ::testing::Values(
        // The address at its limit gives way among its own connections only.
        LimitCase{"OneAddressMakesRoomAmongItsOwn",
                  {{"127.0.0.2", kPerPeer, false, 0}, {"127.0.0.1", 30, false, 30 + 1 - kPerPeer}},
                  "127.0.0.1",
                  true},
        // Everything full: the longest-waiting connection of any address.
        LimitCase{"AllFullTheLongestWaitingGoes",
                  {{"127.0.0.2", kPerPeer, false, 1}, {"127.0.0.3", kPerPeer, false, 0}},
                  "127.0.0.4",
                  true},
        // A connection serving a request is never closed for another: with
        // none of its address waiting, the new one is refused.
        LimitCase{"BusyConnectionsStay", {{"127.0.0.1", kPerPeer, true, 0}}, "127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.title); });

// At the descriptor limit accept fails: the listener rests rather than
// spinning, the cause is logged once, and once descriptors are free again
// new connections are served.
TEST(AcceptFailures, ListenerRestsAndLogsTheCauseOnce) {
#ifdef __SANITIZE_ADDRESS__
  // UndefinedBehaviorSanitizer tests memory with a pipe of its own; without
  // descriptors it reports type errors that are not there.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  test::BinaryServer server;
  ASSERT_TRUE(server.Start());
  // Running: the main thread and the request time-limit watcher.
  EXPECT_TRUE(WaitForThreads(server.pid(), 2));
  rlimit limit;
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = static_cast<rlim_t>(test::OpenDescriptorCount(server.pid()) + 2);
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(test::ConnectFrom("127.0.0.1", server.port()));
  double cpu_before = test::ProcessCpuSeconds(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // A loop that tried again at once would take a core.
  EXPECT_LT(test::ProcessCpuSeconds(server.pid()) - cpu_before, 0.3);
  for (int fd : flood) close(fd);

  // Served again once the flood is gone; a second without failures ends
  // the run of them.
  bool again = false;
  for (int request = 0; request < 20 && !again; ++request) {
    int fd = -1;
    int status = 0;
    for (int i = 0; i < 50 && status != 200; ++i) {
      if (fd >= 0) close(fd);
      fd = test::ConnectFrom("127.0.0.1", server.port());
      status = IconStatus(fd);
    }
    close(fd);
    ASSERT_EQ(status, 200);
    again = server.Stderr().find("Accepting connections again after") != std::string::npos;
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::string log = server.Stderr();
  const std::string line = "Unable to accept client connection: Too many open files\n";
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged more than once:\n" << log;
  EXPECT_TRUE(again) << log;
  EXPECT_EQ(log.find("Bad file descriptor"), std::string::npos) << log;
}

// When no thread can be made, the connection that needed one is refused and
// the server lives on: it still ends with status 0 on SIGTERM. The budget
// is an account's process limit, for an account of the test's own.
struct BudgetCase {
  const char* title;
  rlim_t threads;  // the account's limit on threads, the main one included
  int idle_first;  // connections opened (and left idle) before the request
  bool served;     // the request on the first of them is answered
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.title; }

class ThreadBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ThreadBudget, RefusesTheConnectionAndLives) {
  const BudgetCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the server as an account of its own";
  test::RunOptions options;
  options.limits[RLIMIT_NPROC] = c.threads;
  // An account no process uses, so the limit counts only the server's threads.
  options.uid = static_cast<uid_t>(2000000000 + getpid() % 1000000);
  options.gid = static_cast<gid_t>(options.uid);
  test::BinaryServer server;
  ASSERT_TRUE(server.Start({}, options)) << server.Stderr();
  // The main thread and the request time-limit watcher, before any
  // connection.
  EXPECT_TRUE(WaitForThreads(server.pid(), 2));

  std::vector<int> connections;
  for (int i = 0; i < std::max(c.idle_first, 1); ++i)
    connections.push_back(test::ConnectFrom("127.0.0.1", server.port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(IconStatus(connections[0]), c.served ? 200 : 0);
  for (int fd : connections) close(fd);

  EXPECT_NE(
      server.Stderr().find("Unable to create client thread: Resource temporarily unavailable"),
      std::string::npos)
      << server.Stderr();
  // The destructor checks that the server ends with status 0.
}

INSTANTIATE_TEST_SUITE_P(Budgets, ThreadBudget,
                         ::testing::Values(
                             // The watcher takes the one thread there is; before, the connection's
                             // thread took it and the watcher, made for its first request, failed.
                             BudgetCase{"NoThreadForAConnection", 2, 0, false},
                             // Idle connections take every thread before the first request.
                             BudgetCase{"FloodBeforeTheFirstRequest", 6, 5, true}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace quillpost
