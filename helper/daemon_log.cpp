#include "daemon_log.h"

#include <unistd.h>

#include <cerrno>

#include "helper_error.h"
#include "helper_messages.h"

namespace quillpost::helper {

void LogLine(const std::string& line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

void ReportError(const std::string& message) {
  LogLine(messages::kReportPrefix + ReplyMessage(message) + "\n");
}

}  // namespace quillpost::helper
