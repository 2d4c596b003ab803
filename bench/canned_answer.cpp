/*
 * Gets one real answer to a Get-Printer-Attributes request as raw bytes. libcups encodes the
 * request into a string, which is framed by hand as an HTTP/1.1 POST and sent over a blocking
 * loopback socket. The reply collects in one growing buffer until the header and the number of
 * body bytes it announces are both there. libcups takes no part in reading the reply, so nothing
 * re-encodes the message, and `answer` is written only on success.
 */
#include "canned_answer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cups_ptr.h"

namespace quillpost::bench {
namespace {

// Output callback for ippWriteIO; `context` is the std::string that collects the message.
// Returning the full size reports the whole piece as written.
ssize_t AppendBytes(void* context, ipp_uchar_t* data, size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
  return static_cast<ssize_t>(size);
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// makes a closed peer an error return here instead of a SIGPIPE that could end the process.
bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool RecordPrinterAttributesAnswer(const IppTarget& target, std::string* answer, std::string* why) {
  IppPtr request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               target.printer_uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "bench");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "all");
  std::string body;
  if (ippWriteIO(&body, AppendBytes, 1, nullptr, request.get()) != IPP_STATE_DATA) {
    *why = "cannot encode the request";
    return false;
  }
  std::string head =
      "POST " + target.resource + " HTTP/1.1\r\nHost: " + target.host + ":" +
      std::to_string(target.port) +
      "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = "no socket";
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // This bounds each recv, not the whole answer; a recv that runs out of time returns -1 and is
  // reported as an answer that ended early.
  timeval limit{static_cast<time_t>(kAnswerTimeoutSeconds), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(target.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !SendAll(fd, head + body)) {
    *why = "cannot send the request";
    return false;
  }

  std::string received;
  char buffer[65536];
  size_t end = std::string::npos;
  long long length = -1;
  for (;;) {
    if (end == std::string::npos && (end = received.find("\r\n\r\n")) != std::string::npos) {
      std::string header = received.substr(0, end + 2);
      if (header.compare(0, 12, "HTTP/1.1 200") != 0) {
        *why = "the answer is not 200 OK: " + header.substr(0, header.find('\r'));
        return false;
      }
      for (size_t pos = header.find("\r\n"); pos != std::string::npos;
           pos = header.find("\r\n", pos + 2)) {
        static const char kName[] = "content-length:";
        if (strncasecmp(header.c_str() + pos + 2, kName, sizeof kName - 1) == 0)
          length = std::atoll(header.c_str() + pos + 2 + sizeof kName - 1);
      }
      if (length < 0) {
        *why = "the answer has no Content-Length";
        return false;
      }
    }
    // The 4 is the blank-line separator: with `end` at 80 and a length of 500, 584 bytes must be
    // in before the body is cut out.
    if (end != std::string::npos && received.size() >= end + 4 + static_cast<size_t>(length)) {
      *answer = received.substr(end + 4, static_cast<size_t>(length));
      return true;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = "the answer ended early";
      return false;
    }
    received.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace quillpost::bench
