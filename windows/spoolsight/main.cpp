// spoolsight DIRNAME FILENAME
#include "console_output.h"
#include "spoolsight.h"

// Runs RunSpoolSight on the real kernel calls; its result is the process exit code.
int wmain(int argc, wchar_t** argv) {
  quillpost::wintools::ConsoleOutput output;
  return quillpost::wintools::RunSpoolSight(quillpost::wintools::SystemWatchApi(), output, argc,
                                            argv);
}
