// What a hostile local user runs against the daemon in the attack tests.
// Unsigned; the tests run it as an unprivileged account.
//
//   hostile_peer flood SOCKET COUNT SECONDS
//     Keeps COUNT connections asking for "status" for SECONDS: each opens,
//     sends its request and waits for the answer or the close, then starts
//     over. Prints "answered N" and "closed N" (connections that got a reply
//     line, and ones closed without one) when done.
//
//   hostile_peer exec-relay SOCKET cloexec|inherit RELAY [ARGUMENT...]
//     Connects, forks a child that keeps the connection, and executes the
//     signed relay in its own place (the descriptor closed on that exec, or
//     inherited across it). Once PID runs the relay the child prints
//     "relay PID", sends a "status" request and prints the line it gets
//     back, or "closed"; only then does the relay's input end.
//
//   hostile_peer finish FD REST
//     Executed by a verified relay that kept its connection FD across the
//     exec: sends REST and the line's end, the rest of the relay's request,
//     and prints the line it gets back, or "closed".
//
//   hostile_peer reap
//     Executed by the application in its own place: waits for its children
//     (the relay) to end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kRequest[] = "{\"operation\":\"status\"}\n";

int Connect(const char* path, bool cloexec) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | (cloexec ? SOCK_CLOEXEC : 0), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The reply line, or empty when the connection closed without one.
std::string ReadLine(int fd) {
  std::string line;
  char byte;
  while (::read(fd, &byte, 1) == 1) {
    if (byte == '\n') return line;
    line.push_back(byte);
  }
  return {};
}

int Flood(const char* path, int count, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<long> answered(count), closed(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      while (std::chrono::steady_clock::now() < end) {
        const int fd = Connect(path, true);
        if (fd < 0) continue;
        if (::write(fd, kRequest, sizeof kRequest - 1) < 0) {
        }
        (ReadLine(fd).empty() ? closed : answered)[i]++;
        ::close(fd);
      }
    });
  }
  long total_answered = 0, total_closed = 0;
  for (int i = 0; i < count; ++i) {
    threads[i].join();
    total_answered += answered[i];
    total_closed += closed[i];
  }
  std::printf("answered %ld\nclosed %ld\n", total_answered, total_closed);
  return 0;
}

bool RunsProgram(pid_t pid, const std::string& program) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::string(target, static_cast<size_t>(n)) == program;
}

int ExecRelay(const char* path, bool cloexec, char** relay) {
  const int fd = Connect(path, cloexec);
  // The relay reads its request from a pipe the child closes when done, so
  // it stays put until then and speaks only afterwards.
  int input[2];
  if (fd < 0 || ::pipe(input) != 0) return 2;
  const pid_t self = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::close(input[0]);
    for (int i = 0; i < 1000 && !RunsProgram(self, relay[0]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("relay %d\n", static_cast<int>(self));
    std::fflush(stdout);
    if (::write(fd, kRequest, sizeof kRequest - 1) < 0) {
    }
    const std::string line = ReadLine(fd);
    std::printf("%s\n", line.empty() ? "closed" : line.c_str());
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(input[1]);
  ::dup2(input[0], STDIN_FILENO);
  ::close(input[0]);
  ::execv(relay[0], relay);
  return 127;
}

int Finish(int fd, const std::string& rest) {
  const std::string line = rest + "\n";
  if (::write(fd, line.data(), line.size()) < 0) {
  }
  const std::string reply = ReadLine(fd);
  std::printf("%s\n", reply.empty() ? "closed" : reply.c_str());
  return 0;
}

int Reap() {
  while (::wait(nullptr) > 0 || errno == EINTR) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon closes connections it will not serve; that is an answer too.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "flood" && argc == 5) return Flood(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "exec-relay" && argc >= 5) {
    return ExecRelay(argv[2], std::strcmp(argv[3], "cloexec") == 0, argv + 4);
  }
  if (mode == "finish" && argc == 4) return Finish(std::atoi(argv[2]), argv[3]);
  if (mode == "reap" && argc == 2) return Reap();
  std::fputs(
      "usage: hostile_peer flood SOCKET COUNT SECONDS | exec-relay SOCKET cloexec|inherit "
      "RELAY [ARGUMENT...] | finish FD REST | reap\n",
      stderr);
  return 64;
}
