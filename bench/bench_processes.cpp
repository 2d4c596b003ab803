#include "bench_processes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quillpost::bench {
namespace {

using Clock = std::chrono::steady_clock;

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
  auto started = std::unique_ptr<ListeningProcess>(new ListeningProcess());
  started->port_ = port;
  auto begin = Clock::now();
  if (!started->process_.Start(argv)) {
    *why = "cannot start " + argv[0];
    return nullptr;
  }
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

std::string ListeningProcess::LastErrorLine() const {
  std::string err = process_.Stderr();
  while (!err.empty() && err.back() == '\n') err.pop_back();
  size_t nl = err.rfind('\n');
  return nl == std::string::npos ? err : err.substr(nl + 1);
}

std::vector<std::string> ServerCommand(const std::string& binary, int port,
                                       const std::string& spool_dir) {
  return {binary, "-n",      "localhost", "-p",        std::to_string(port),
          "-d",   spool_dir, "-c",        "/bin/true", "quillpost-bench"};
}

std::vector<std::string> SinkCommand(const std::string& binary, int port,
                                     const std::string& directory) {
  return {binary, std::to_string(port), directory};
}

IppTarget ServerTarget(int port) { return MakeTarget(port, "/ipp/print"); }

}  // namespace quillpost::bench
