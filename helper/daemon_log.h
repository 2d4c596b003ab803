// Lines for the daemon log (the daemon's standard error), one write each so
// lines from connection threads never interleave.
#pragma once

#include <string>

namespace quillpost::helper {

// Writes "Quillpost printer helper: MESSAGE\n" to standard error.
void ReportError(const std::string& message);

// Writes `line` (which ends with a newline) to standard error.
void LogLine(const std::string& line);

}  // namespace quillpost::helper
