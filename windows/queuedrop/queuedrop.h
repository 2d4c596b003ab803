// queuedrop: deletes a printer by name; its port and driver stay.
#pragma once

#include "printer_remove_api.h"
#include "tool_output.h"

namespace quillpost::wintools {

// Runs queuedrop with `argv` (NAME) through `api`. Returns the exit code: 0
// once the spooler accepted the deletion, 1 for a usage error, otherwise the
// Windows error code of the failed call. Prints nothing but the usage line.
int RunQueueDrop(const PrinterRemoveApi& api, ToolOutput& output, int argc,
                 const WCHAR* const* argv);

}  // namespace quillpost::wintools
