/*
 * Starts the programs a benchmark runs against, measures how long each needs before it accepts a
 * loopback connection, and kills it when its handle is destroyed. Start launches the program,
 * records its pid in a shared table of atomic slots, then tries the port until a connect succeeds,
 * the program exits or ten seconds pass. The destructor and the signal handler's
 * KillListeningProcesses both work from that pid. The command builders only lay out argument
 * lists, so a port chosen by the caller must go both into the command and into Start.
 */
#include "bench_processes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace quillpost::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Programs alive right now, for KillListeningProcesses; 0 marks a free slot.
std::array<std::atomic<pid_t>, 64> g_running{};

// Claims a free slot by compare-and-swap, so a signal arriving midway sees either 0 or the whole
// pid. When all 64 slots are taken the pid is not recorded.
void Remember(pid_t pid) {
  for (auto& slot : g_running) {
    pid_t free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, pid)) return;
  }
}

void Forget(pid_t pid) {
  for (auto& slot : g_running) {
    // A failed exchange overwrites its expected value with what the slot held, so the copy must be
    // made afresh for each slot.
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace

std::unique_ptr<ListeningProcess> ListeningProcess::Start(const std::vector<std::string>& argv,
                                                          int port, std::string* why) {
  std::unique_ptr<ListeningProcess> started(new ListeningProcess());
  started->port_ = port;
  auto begin = Clock::now();
  if (!started->process_.Start(argv)) {
    *why = "cannot start " + argv[0];
    return nullptr;
  }
  // Recorded before the wait begins, so an interrupt during those ten seconds still finds the
  // program.
  Remember(started->process_.pid());
  const auto limit = begin + std::chrono::seconds(10);
  // Refused connects return at once, so a short pause between them keeps the
  // timing fine-grained without spinning a core the program needs.
  while (!Accepts(port)) {
    if (auto status = started->process_.Poll()) {
      *why = "exited with status " + std::to_string(*status);
      std::string line = started->LastErrorLine();
      if (!line.empty()) *why += ": " + line;
      return nullptr;
    }
    if (Clock::now() > limit) {
      *why = "did not accept connections within 10 s";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  started->startup_ms_ = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  return started;
}

ListeningProcess::~ListeningProcess() {
  // The slot is cleared only after the stop, so an interrupt between the two steps still reaches
  // the program.
  process_.Stop(SIGKILL);
  Forget(process_.pid());
}

void KillListeningProcesses() {
  for (auto& slot : g_running) {
    pid_t pid = slot.load();
    if (pid > 0) kill(pid, SIGKILL);
  }
}

std::string ListeningProcess::LastErrorLine() const {
  std::string err = process_.Stderr();
  while (!err.empty() && err.back() == '\n') err.pop_back();
  size_t nl = err.rfind('\n');
  return nl == std::string::npos ? err : err.substr(nl + 1);
}

std::vector<std::string> ServerCommand(const std::string& binary, int port,
                                       const std::string& spool_dir,
                                       const std::vector<std::string>& extra) {
  std::vector<std::string> argv{binary, "-n",      "localhost", "-p",       std::to_string(port),
                                "-d",   spool_dir, "-c",        "/bin/true"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("quillpost-bench");
  return argv;
}

std::vector<std::string> CannedCommand(const std::string& binary, int port,
                                       const std::string& answer_file) {
  return {binary, std::to_string(port), answer_file};
}

std::vector<std::string> SinkCommand(const std::string& binary, int port,
                                     const std::string& directory) {
  return {binary, std::to_string(port), directory};
}

IppTarget ServerTarget(int port) { return MakeTarget(port, "/ipp/print"); }

}  // namespace quillpost::bench
