/*
 * Sends daemon messages to standard error; ReportError joins prefix, message and newline first, so
 * LogLine receives one complete line.
 */
#include "daemon_log.h"

#include <unistd.h>

#include "helper_error.h"
#include "helper_messages.h"
#include "write_all.h"

namespace quillpost::helper {

void LogLine(const std::string& line) { platform::WriteAll(STDERR_FILENO, line); }

void ReportError(const std::string& message) {
  LogLine(messages::kReportPrefix + ReplyMessage(message) + "\n");
}

}  // namespace quillpost::helper
