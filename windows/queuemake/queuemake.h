// queuemake: creates a printer whose port is a file, with the first driver
// from the list that the driver store can install, replacing a printer of
// the same name.
#pragma once

#include "printer_install_api.h"
#include "tool_output.h"

namespace quillpost::wintools {

// Runs queuemake with `argv` (NAME FILENAME DRIVER...) through `api`.
// Returns the exit code: 0, 1 for a usage error, or the Windows error code
// of the failure, whose system message then went to standard error.
int RunQueueMake(const PrinterInstallApi& api, ToolOutput& output, int argc,
                 const WCHAR* const* argv);

}  // namespace quillpost::wintools
