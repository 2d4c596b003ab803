// The Windows calls queuemake makes, as a table: the real spooler and
// kernel functions on Windows, a recording fake in the tests.
#pragma once

#include "win32_api.h"

namespace quillpost::wintools {

struct PrinterInstallApi {
  decltype(&::OpenPrinterW) OpenPrinterW;
  decltype(&::XcvDataW) XcvDataW;
  decltype(&::ClosePrinter) ClosePrinter;
  InstallPrinterDriverFromPackageWFunction InstallPrinterDriverFromPackageW;
  decltype(&::DeletePrinter) DeletePrinter;
  decltype(&::AddPrinterW) AddPrinterW;
  decltype(&::GetPrinterW) GetPrinterW;
  decltype(&::GetLastError) GetLastError;
  decltype(&::FormatMessageW) FormatMessageW;
};

#if defined(_WIN32)
// The system's functions; InstallPrinterDriverFromPackageW is looked up in
// winspool.drv on first use and fails when the system does not have it.
const PrinterInstallApi& SystemPrinterInstallApi();
#endif

}  // namespace quillpost::wintools
