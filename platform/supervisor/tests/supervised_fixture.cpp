// A service for the supervisor tests: records each start (monotonic time in
// milliseconds and its process id) in the file given as its second
// argument, writes what it sees of its environment to standard error, then
// stays running ("stay") or exits at once ("exit").
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  if (FILE* record = std::fopen(argv[2], "a")) {
    std::fprintf(record, "%lld %d\n",
                 static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000,
                 static_cast<int>(getpid()));
    std::fclose(record);
  }
  const char* mark = std::getenv("QP_MARK");
  const char* path = std::getenv("PATH");
  std::fprintf(stderr, "fixture started MARK=%s PATH=%s\n", mark ? mark : "(unset)",
               path ? path : "(unset)");
  std::fflush(stderr);
  if (std::strcmp(argv[1], "stay") == 0) {
    for (;;) pause();
  }
  return 0;
}
