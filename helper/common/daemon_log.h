// Lines for the daemon log (the daemon's standard error), one write each so
// lines from connection threads never interleave. The daemon's lines carry
// a level: in the journal as its priority (the journal stamps the time),
// elsewhere as "TIME LEVEL: " before the text, TIME in UTC. Other modes
// write their lines as they are, since the application reads them.
#pragma once

#include <string>

namespace quillpost::helper {

// The syslog priorities the journal understands.
enum class LogLevel { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// From here on every line carries its level and time: called by the daemon
// before anything else.
void UseDaemonLogFormat();

// Writes `text` and a newline as one line of the log.
void Log(LogLevel level, const std::string& text);

// Logs "Quillpost printer helper: MESSAGE" (the generic text for an empty
// message), followed by " (" + `context` + ")" when there is a context.
void ReportError(const std::string& message, LogLevel level = LogLevel::kError,
                 const std::string& context = "");

}  // namespace quillpost::helper
