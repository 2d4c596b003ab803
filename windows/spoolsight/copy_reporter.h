// The short-lived thread that hands one temporary copy to the application.
#pragma once

#include "tool_output.h"
#include "watch_api.h"
#include "wide_text.h"

namespace quillpost::wintools {

// What one reporter thread owns: the copy's path, and the calls and output
// it uses (shared, living as long as the process).
struct CopyReport {
  const WatchApi& api;
  ToolOutput& output;
  WString path;
};

// Thread routine; `parameter` is a CopyReport that the thread takes over and
// frees. Prints the copy's full path, without separator, in one flushed
// write when the copy holds data; deletes it when it is empty or its size
// cannot be read. Returns 0 or the Windows error code of the failed step.
DWORD WINAPI ReportCopy(LPVOID parameter);

}  // namespace quillpost::wintools
