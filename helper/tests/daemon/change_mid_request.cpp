// Preloaded into a verified relay and its application (LD_PRELOAD) by the
// attack tests, as their user can: the relay's first write to a socket sends
// one byte and, once the daemon has read it (the daemon reads nothing before
// it has identified the relay), the relay or its application stops being the
// code that was verified, as QP_MID_REQUEST says, before the rest is sent:
//
//   exec:PROGRAM         the relay keeps the connection across an exec of
//                        PROGRAM, which finishes the request
//                        ("PROGRAM finish FD REST")
//   unmark               the relay's descriptor is no longer closed on exec
//   orphan               the application is killed, and the relay goes on
//                        once it has been re-parented
//   parent-exec:PROGRAM  the application executes PROGRAM ("PROGRAM reap",
//                        which waits for the relay), and the relay goes on
//                        once it has
//   none                 nothing changes
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

const char* Mode() {
  const char* mode = std::getenv("QP_MID_REQUEST");
  return mode ? mode : "";
}

const char* After(const char* text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return std::strncmp(text, prefix, length) == 0 ? text + length : nullptr;
}

// Waits up to 5 seconds for `done`.
template <typename Done>
void WaitFor(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) usleep(5000);
}

std::string ExecutableOf(pid_t pid) {
  char target[4096];
  const ssize_t n =
      readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// What the application executes when the relay signals it.
char parent_program[4096];

void ExecuteParentProgram(int) {
  char reap[] = "reap";
  char* argv[] = {parent_program, reap, nullptr};
  execve(parent_program, argv, environ);
}

__attribute__((constructor)) void Arm() {
  const char* program = After(Mode(), "parent-exec:");
  if (!program || std::strlen(program) >= sizeof parent_program) return;
  std::strcpy(parent_program, program);
  signal(SIGUSR1, ExecuteParentProgram);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  static bool changed = false;
  struct stat info {};
  if (changed || !*Mode() || size < 2 || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    return real(fd, data, size);
  }
  changed = true;
  const char* bytes = static_cast<const char*>(data);
  if (real(fd, bytes, 1) != 1) return -1;
  WaitFor([fd] {
    int unread = 0;
    return ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
  });

  const char* mode = Mode();
  const pid_t application = getppid();
  if (const char* program = After(mode, "exec:")) {
    std::string path = program, descriptor = std::to_string(fd), rest(bytes + 1, size - 1);
    std::string finish = "finish";
    char* argv[] = {path.data(), finish.data(), descriptor.data(), rest.data(), nullptr};
    fcntl(fd, F_SETFD, 0);
    unsetenv("LD_PRELOAD");
    unsetenv("QP_MID_REQUEST");
    execv(argv[0], argv);
    _exit(127);
  } else if (std::strcmp(mode, "unmark") == 0) {
    fcntl(fd, F_SETFD, 0);
  } else if (std::strcmp(mode, "orphan") == 0) {
    kill(application, SIGKILL);
    WaitFor([application] { return getppid() != application; });
  } else if (After(mode, "parent-exec:")) {
    const std::string before = ExecutableOf(application);
    kill(application, SIGUSR1);
    WaitFor([&] { return ExecutableOf(application) != before; });
  }
  const ssize_t n = real(fd, bytes + 1, size - 1);
  return n < 0 ? 1 : n + 1;
}
