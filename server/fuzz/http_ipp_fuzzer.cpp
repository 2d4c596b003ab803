// Feeds arbitrary bytes through one connection of the server: request line,
// header block, URI and IPP message, over a real loopback socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "client.h"
#include "legacy_attributes.h"
#include "printer.h"
#include "server_settings.h"

namespace {

quillpost::Printer* g_printer = nullptr;
int g_port = 0;

void make_printer() {
  static char spool_template[] = "/tmp/qp-fuzz.XXXXXX";
  const char* spool = mkdtemp(spool_template);
  quillpost::StringSet formats =
      quillpost::SplitToStringSet("application/pdf,image/jpeg,image/pwg-raster,image/urf");
  quillpost::PrinterSettings settings;
  settings.name = "Fuzz";
  settings.host_name = "localhost";
  settings.port = 0;  // any free port for each listener
  settings.spool_dir = spool ? spool : "/tmp";
  g_printer = quillpost::create_printer(settings, formats,
                                        quillpost::IppPtr(quillpost::load_legacy_attributes(
                                            "Example", "Printer", 10, 5, true, formats)))
                  .release();
  if (!g_printer) abort();
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(g_printer->listener_v4, reinterpret_cast<sockaddr*>(&address), &length);
  g_port = ntohs(address.sin_port);
  quillpost::ClientIdleTimeoutMs = 50;
}

// Writes the input and reads every answer until the server closes.
void peer(int fd, const uint8_t* data, size_t size) {
  size_t written = 0;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (written < size ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 5000) <= 0) break;
    if (p.revents & POLLOUT) {
      ssize_t n = write(fd, data + written, size - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == size) {
        shutdown(fd, SHUT_WR);
        written = size;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
    }
  }
  // Reset rather than linger, so thousands of runs do not use up the
  // ephemeral ports in TIME_WAIT.
  linger no_linger{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_linger, sizeof(no_linger));
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_printer) make_printer();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(g_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    perror("fuzzer connect");
    abort();
  }
  if (size == 0) shutdown(fd, SHUT_WR);

  quillpost::ClientPtr client = quillpost::create_client(*g_printer, g_printer->listener_v4);
  if (!client) abort();
  std::thread other(peer, fd, data, size);
  quillpost::process_client(std::move(client));
  other.join();
  return 0;
}
