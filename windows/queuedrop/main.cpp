// queuedrop NAME
#include "console_output.h"
#include "queuedrop.h"

// Runs RunQueueDrop on the real Windows calls; its result is the process exit code.
int wmain(int argc, wchar_t** argv) {
  quillpost::wintools::ConsoleOutput output;
  return quillpost::wintools::RunQueueDrop(quillpost::wintools::SystemPrinterRemoveApi(), output,
                                           argc, argv);
}
