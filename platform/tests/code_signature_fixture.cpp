// A stand-in component for the code-signature tests: it says "ready" on
// standard error (after connecting to the Unix socket named by its first
// argument, if any) and then waits to be killed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#ifndef QP_FIXTURE_WITHOUT_PLIST
#include "info_plist.h"
QP_EMBED_INFO_PLIST("app.quillpost.test.fixture", "Quillpost Test Fixture", "4");
#endif

int main(int argc, char** argv) {
  if (argc == 2) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return 1;
  }
  static const char kReady[] = "ready\n";
  (void)!::write(STDERR_FILENO, kReady, sizeof kReady - 1);
  for (;;) ::pause();
}
