// A stand-in for the desktop application in the helper's tests. Signed under
// the application's identifier and placed in a bundle like the real one, it
// starts PROGRAM (the client relay, as a rule) as its direct child, handing
// it its own standard input, output and error, and exits with its status.
//
//   quillpost-test-application [--leave] PROGRAM [ARGUMENT...]
//
// With "--leave" it exits as soon as the child runs, so the child is
// re-parented as when the application quits during a session.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "info_plist.h"

QP_EMBED_INFO_PLIST(QP_APP_IDENTIFIER, "Quillpost", "4");

int main(int argc, char** argv) {
  int first = 1;
  const bool leave = argc > 1 && std::strcmp(argv[1], "--leave") == 0;
  if (leave) ++first;
  if (first >= argc) {
    std::fputs("usage: quillpost-test-application [--leave] PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) return 126;
  if (child == 0) {
    ::execv(argv[first], argv + first);
    ::_exit(127);
  }
  if (leave) return 0;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
