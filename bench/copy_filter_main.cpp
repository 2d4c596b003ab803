// quillpost-bench-copy-filter JOB USER TITLE COPIES OPTIONS [FILE]
//
// A CUPS filter that copies the document (FILE, or standard input) to
// standard output unchanged. The user's road gives it to the floor queue,
// where cupsd needs one filter to write a job into a "file:" device; it is
// the least any delivery through cupsd can do.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "Usage: %s JOB USER TITLE COPIES OPTIONS [FILE]\n", argv[0]);
    return 1;
  }
  int in = argc == 7 ? open(argv[6], O_RDONLY | O_CLOEXEC) : 0;
  if (in < 0) {
    std::perror(argv[6]);
    return 1;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("read");
      return 1;
    }
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(1, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        std::perror("write");
        return 1;
      }
      done += w;
    }
  }
}
