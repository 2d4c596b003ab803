// spoolsight: watches a directory and hands a copy of the printer's output
// file to the application after every write.
#pragma once

#include "tool_output.h"
#include "watch.h"
#include "watch_api.h"

namespace quillpost::wintools {

// Waits for last-write changes in `watch.dirname()` (not its subdirectories)
// and calls the handler with `watch.filename()` for each, until a call or
// the handler fails. Returns that Windows error code, or 0 when the failing
// call left none.
DWORD RunWatchLoop(const WatchApi& api, WatchInterface& watch);

// Runs spoolsight with `argv` (DIRNAME FILENAME) through `api`. Returns the
// exit code: 1 for a usage error, otherwise the code that stopped the
// watch, after writing "Error Code %d: %s" to standard error when non-zero.
int RunSpoolSight(const WatchApi& api, ToolOutput& output, int argc, const WCHAR* const* argv);

}  // namespace quillpost::wintools
