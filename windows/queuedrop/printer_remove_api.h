// The Windows calls queuedrop makes, as a table: the real spooler functions
// on Windows, a recording fake in the tests.
#pragma once

#include "win32_api.h"

namespace quillpost::wintools {

struct PrinterRemoveApi {
  decltype(&::OpenPrinterW) OpenPrinterW;
  decltype(&::DeletePrinter) DeletePrinter;
  decltype(&::ClosePrinter) ClosePrinter;
  decltype(&::GetLastError) GetLastError;
};

#if defined(_WIN32)
// The system's functions.
const PrinterRemoveApi& SystemPrinterRemoveApi();
#endif

}  // namespace quillpost::wintools
