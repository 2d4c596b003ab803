// quillpost-bench-canned PORT ANSWER-FILE
//
// The limit for Get-Printer-Attributes: accepts connections on
// 127.0.0.1:PORT, a thread each, and answers every HTTP request on them
// (Content-Length framed) with the IPP message in ANSWER-FILE, its
// request-id set to the request's. It decodes nothing and builds nothing,
// so a client measured against it measures loopback, HTTP framing and its
// own parsing. Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "request_head.h"
#include "write_all.h"

namespace {

using quillpost::bench::ContentLength;
using quillpost::platform::WriteAll;

constexpr size_t kPiece = 64 * 1024;
constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kRequestIdAt = 4;  // after version (2) and status (2)

// Serves requests on one connection until the peer closes it or misbehaves.
void Serve(int conn, const std::string& canned) {
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
                       std::to_string(canned.size()) + "\r\n\r\n";
  const size_t body_at = answer.size();
  answer += canned;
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
    long long length = ContentLength(head);
    if (length < 0) return;
    if (head.find("100-continue") != std::string::npos) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!WriteAll(conn, kContinue, sizeof kContinue - 1)) return;
    }
    while (pending.size() < static_cast<size_t>(length)) {
      ssize_t n = read(conn, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      pending.append(buffer.data(), static_cast<size_t>(n));
    }
    if (length >= static_cast<long long>(kRequestIdAt + 4) && canned.size() >= kRequestIdAt + 4)
      std::copy_n(pending.begin() + kRequestIdAt, 4, answer.begin() + body_at + kRequestIdAt);
    pending.erase(0, static_cast<size_t>(length));
    if (!WriteAll(conn, answer.data(), answer.size())) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A client that hangs up mid-answer ends its connection, not the server.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s PORT ANSWER-FILE\n", argv[0]);
    return 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string canned((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::perror(argv[2]);
    return 1;
  }
  if (canned.size() < 8) {
    std::fprintf(stderr, "quillpost-bench-canned: %s holds no IPP message\n", argv[2]);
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
      listen(listener, 128) != 0) {
    std::perror("quillpost-bench-canned: listen");
    return 1;
  }
  for (;;) {
    int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("quillpost-bench-canned: accept");
      return 1;
    }
    setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread([conn, &canned] {
      Serve(conn, canned);
      close(conn);
    }).detach();
  }
}
