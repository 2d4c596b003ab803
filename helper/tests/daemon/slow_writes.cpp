// Preloaded into a verified relay (LD_PRELOAD) by the slow-client attack
// test: every write to a socket sends one byte, QP_SLOW_WRITE_MS
// milliseconds after the last, as a user can make their own relay do.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  struct stat info {};
  if (size == 0 || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return real(fd, data, size);
  const char* pause = std::getenv("QP_SLOW_WRITE_MS");
  usleep(static_cast<useconds_t>((pause ? std::atoi(pause) : 100) * 1000));
  return real(fd, data, 1);
}
