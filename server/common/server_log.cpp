/*
 * Formats a whole line in memory, then hands it to standard error in one piece, leaving the
 * caller's errno as it was.
 */
#include "server_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "write_all.h"

namespace quillpost {

void log_printf(const char* format, ...) {
  int saved_errno = errno;
  va_list ap;
  va_start(ap, format);
  // The measuring pass uses up its argument list, so it gets a copy and `ap` stays fresh for the
  // second pass.
  va_list copy;
  va_copy(copy, ap);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::string line(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(line.data(), line.size(), format, ap);
    line.resize(static_cast<size_t>(length));
    platform::WriteAll(STDERR_FILENO, line);
  }
  va_end(ap);
  errno = saved_errno;
}

void log_error_text(const char* text, int error_number) {
  log_printf("%s: %s\n", text, strerror(error_number));
}

void log_perror(const char* text) { log_error_text(text, errno); }

}  // namespace quillpost
