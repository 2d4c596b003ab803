/*
 * Builds each log line as one string and writes it to standard error. The format starts as plain
 * and is chosen once by UseDaemonLogFormat; ReportError adds the prefix and context, then goes
 * through Log like other lines.
 */
#include "daemon_log.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "helper_error.h"
#include "helper_messages.h"
#include "service_process.h"
#include "write_all.h"

namespace quillpost::helper {
namespace {

enum class Format { kPlain, kStamped, kJournal };
// Atomic because connection threads read it in Log without a lock.
std::atomic<Format> g_format{Format::kPlain};

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kNotice:
      return "notice";
    case LogLevel::kInfo:
      break;
  }
  return "info";
}

// "2025-01-31T08:15:02.042Z ".
std::string TimeStamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  ::gmtime_r(&now.tv_sec, &parts);
  char text[48];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // Overwrites the terminator strftime left after 19 characters. 42000000 nanoseconds divided by
  // 1000000 give 42, padded to ".042Z ".
  std::snprintf(text + length, sizeof text - length, ".%03ldZ ", now.tv_nsec / 1000000);
  return text;
}

}  // namespace

void UseDaemonLogFormat() {
  g_format = platform::StandardErrorIsJournal() ? Format::kJournal : Format::kStamped;
}

void Log(LogLevel level, const std::string& text) {
  std::string line;
  switch (g_format.load()) {
    case Format::kJournal:
      // The enum value is the priority itself, so kError gives "<3>".
      line = "<" + std::to_string(static_cast<int>(level)) + ">";
      break;
    case Format::kStamped:
      line = TimeStamp() + LevelName(level) + ": ";
      break;
    case Format::kPlain:
      break;
  }
  line += text;
  line += '\n';
  platform::WriteAll(STDERR_FILENO, line);
}

void ReportError(const std::string& message, LogLevel level, const std::string& context) {
  std::string text = messages::kReportPrefix + ReplyMessage(message);
  if (!context.empty()) text += " (" + context + ")";
  Log(level, text);
}

}  // namespace quillpost::helper
