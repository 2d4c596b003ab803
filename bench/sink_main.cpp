// quillpost-bench-sink PORT DIRECTORY
//
// The loopback limit for document uploads: accepts connections on
// 127.0.0.1:PORT one at a time, and writes the body of every HTTP request on
// them (Content-Length framed) to a new file in DIRECTORY, then answers 200.
// It does the least a receiver can do, so an upload to it measures what the
// machine's loopback and file system allow. Runs until killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "request_head.h"
#include "write_all.h"

namespace {

using quillpost::bench::ContentLength;
using quillpost::platform::WriteAll;

constexpr size_t kPiece = 64 * 1024;
constexpr size_t kMaxHead = 16 * 1024;

// Serves requests on one connection until the peer closes it or misbehaves.
void Serve(int conn, const std::string& dir, int& file_number) {
  std::vector<char> buffer(kPiece);
  std::string pending;
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > kMaxHead) return;
      ssize_t n = read(conn, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      pending.append(buffer.data(), static_cast<size_t>(n));
    }
    std::string head = pending.substr(0, end + 2);
    pending.erase(0, end + 4);
    long long left = ContentLength(head);
    if (left < 0) return;
    if (head.find("100-continue") != std::string::npos) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!WriteAll(conn, kContinue, sizeof kContinue - 1)) return;
    }
    std::string path = dir + "/sink-" + std::to_string(++file_number) + ".bin";
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
      std::perror(path.c_str());
      return;
    }
    // Bytes of the body that arrived together with the head.
    size_t first = std::min<size_t>(pending.size(), static_cast<size_t>(left));
    bool ok = WriteAll(out, pending.data(), first);
    pending.erase(0, first);
    left -= static_cast<long long>(first);
    while (ok && left > 0) {
      size_t want = std::min<size_t>(buffer.size(), static_cast<size_t>(left));
      ssize_t n = read(conn, buffer.data(), want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      ok = WriteAll(out, buffer.data(), static_cast<size_t>(n));
      left -= n;
    }
    ok = close(out) == 0 && ok;
    if (!ok) return;
    static const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    if (!WriteAll(conn, kOk, sizeof kOk - 1)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s PORT DIRECTORY\n", argv[0]);
    return 1;
  }
  int port = std::atoi(argv[1]);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 64) != 0) {
    std::perror("quillpost-bench-sink: listen");
    return 1;
  }
  int file_number = 0;
  for (;;) {
    int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("quillpost-bench-sink: accept");
      return 1;
    }
    Serve(conn, argv[2], file_number);
    close(conn);
  }
}
