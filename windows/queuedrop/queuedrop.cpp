/*
 * Opens the named printer, deletes it and closes the handle, in that order. The first call that
 * fails ends the run, and its error code becomes the exit code.
 */
#include "queuedrop.h"

namespace quillpost::wintools {

int RunQueueDrop(const PrinterRemoveApi& api, ToolOutput& output, int argc,
                 const WCHAR* const* argv) {
  if (argc < 2) {
    output.WriteOut(QP_W("Usage: ") + WString(argc > 0 ? argv[0] : QP_W("queuedrop")) +
                    QP_W(" NAME\n"));
    return 1;
  }
  WString name = argv[1];

  // DeletePrinter needs a handle with administer access, which PRINTER_ALL_ACCESS includes.
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!api.OpenPrinterW(name.data(), &printer, &defaults)) {
    return static_cast<int>(api.GetLastError());
  }
  if (!api.DeletePrinter(printer)) {
    // Read before ClosePrinter, which could overwrite the last error.
    const DWORD code = api.GetLastError();
    api.ClosePrinter(printer);
    return static_cast<int>(code);
  }
  if (!api.ClosePrinter(printer)) return static_cast<int>(api.GetLastError());
  return 0;
}

}  // namespace quillpost::wintools
