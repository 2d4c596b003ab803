// queuemake NAME FILENAME DRIVER...
#include "console_output.h"
#include "queuemake.h"

// Runs RunQueueMake on the real spooler calls; its result is the process exit code.
int wmain(int argc, wchar_t** argv) {
  quillpost::wintools::ConsoleOutput output;
  return quillpost::wintools::RunQueueMake(quillpost::wintools::SystemPrinterInstallApi(), output,
                                           argc, argv);
}
