// A stand-in for the desktop application in the helper's tests. Signed under
// the application's identifier and placed in a bundle like the real one, it
// starts PROGRAM (the client relay, as a rule) as its direct child, handing
// it its own standard input, output and error, and exits with its status.
//
//   quillpost-test-application [--leave] [--server PID-FILE SERVER [ARGUMENT...] --]
//                              PROGRAM [ARGUMENT...]
//
// With "--leave" it exits as soon as the child runs, so the child is
// re-parented as when the application quits during a session. With
// "--server" it first starts the print server at SERVER (its bundle's, as
// a rule) with the arguments up to "--" (output to /dev/null) and writes
// "APPLICATION-PID SERVER-PID\n" to PID-FILE, as the application learns the
// server's id before it asks for a session.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "info_plist.h"

QP_EMBED_INFO_PLIST(QP_APP_IDENTIFIER, "Quillpost", "4");

namespace {

// arguments[0] is the server's path.
pid_t StartServer(std::vector<char*> arguments) {
  if (arguments.empty()) return -1;
  arguments.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(arguments[0], arguments.data());
    ::_exit(127);
  }
  return child;
}

bool WritePids(const char* path, pid_t server) {
  const std::string text = std::to_string(::getpid()) + " " + std::to_string(server) + "\n";
  const std::string partial = std::string(path) + ".new";
  FILE* file = std::fopen(partial.c_str(), "w");
  if (!file) return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written && std::rename(partial.c_str(), path) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool leave = argc > 1 && std::strcmp(argv[1], "--leave") == 0;
  if (leave) ++first;
  if (first + 1 < argc && std::strcmp(argv[first], "--server") == 0) {
    const char* pid_file = argv[first + 1];
    std::vector<char*> arguments;
    first += 2;
    while (first < argc && std::strcmp(argv[first], "--") != 0) arguments.push_back(argv[first++]);
    ++first;
    const pid_t server = StartServer(arguments);
    if (server < 0 || !WritePids(pid_file, server)) return 126;
  }
  if (first >= argc) {
    std::fputs(
        "usage: quillpost-test-application [--leave] [--server PID-FILE SERVER [ARGUMENT...] --] "
        "PROGRAM [ARGUMENT...]\n",
        stderr);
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
