#include "queuemake.h"

#include <vector>

#include "system_message.h"

namespace quillpost::wintools {

namespace {

// The local port monitor, opened through the spooler's transceive name.
constexpr const WCHAR* kLocalPortMonitor = QP_W(", XcvMonitor Local Port");
constexpr const WCHAR* kAddPortCommand = QP_W("AddPort");
constexpr const WCHAR* kPrintProcessor = QP_W("winprint");
constexpr DWORD kPrinterInfoLevel = 2;
// Longest driver name taken from an existing printer.
constexpr std::size_t kMaxDriverNameLength = 255;
constexpr int kUsageExitCode = 1;

WString UsageText(const WCHAR* program) {
  return QP_W("Usage: ") + WString(program) + QP_W(" NAME FILENAME [DRIVERS...]\n");
}

// Adds a local port named `filename`. Returns the error code of the first
// spooler call that failed, or 0. The monitor's own status is not looked
// at: an existing port is fine.
DWORD AddFilePort(const PrinterInstallApi& api, WString& filename) {
  WString monitor_name = kLocalPortMonitor;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
  HANDLE monitor = nullptr;
  if (!api.OpenPrinterW(monitor_name.data(), &monitor, &defaults)) return api.GetLastError();

  bool failed = false;
  DWORD code = 0;
  // The size needed and the monitor's status share one variable.
  DWORD status = 0;
  const DWORD input_size = static_cast<DWORD>(sizeof(WCHAR) * (filename.size() + 1));
  if (!api.XcvDataW(monitor, kAddPortCommand, reinterpret_cast<PBYTE>(filename.data()), input_size,
                    nullptr, 0, &status, &status)) {
    failed = true;
    code = api.GetLastError();
  }
  if (!api.ClosePrinter(monitor) && !failed) code = api.GetLastError();
  return code;
}

// Deletes the printer `name` if it exists; every failure is ignored, since
// adding the printer afterwards tells whether the name is free.
void RemoveExistingPrinter(const PrinterInstallApi& api, WString& name) {
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!api.OpenPrinterW(name.data(), &printer, &defaults)) return;
  api.DeletePrinter(printer);
  api.ClosePrinter(printer);
}

// Installs `driver` from the driver store and (re)creates the printer with
// it. Returns 0, ERROR_UNKNOWN_PRINTER_DRIVER when the driver cannot be
// installed, or the error code of the failed add or close.
DWORD TryDriver(const PrinterInstallApi& api, WString& name, WString& filename, WString& driver) {
  if (FAILED(api.InstallPrinterDriverFromPackageW(nullptr, nullptr, driver.c_str(), nullptr, 0))) {
    return ERROR_UNKNOWN_PRINTER_DRIVER;
  }
  RemoveExistingPrinter(api, name);

  WString print_processor = kPrintProcessor;
  PRINTER_INFO_2W info = {};
  info.pPrinterName = name.data();
  info.pPortName = filename.data();
  info.pDriverName = driver.data();
  info.pPrintProcessor = print_processor.data();
  HANDLE printer = api.AddPrinterW(nullptr, kPrinterInfoLevel, reinterpret_cast<LPBYTE>(&info));
  if (printer == nullptr) return api.GetLastError();
  if (!api.ClosePrinter(printer)) return api.GetLastError();
  return 0;
}

// Writes the driver of the existing printer `name` to standard output, when
// it can be read.
void ReportExistingDriver(const PrinterInstallApi& api, ToolOutput& output, WString& name) {
  HANDLE printer = nullptr;
  if (!api.OpenPrinterW(name.data(), &printer, nullptr)) return;

  bool read = false;
  WString driver;
  DWORD needed = 0;
  api.GetPrinterW(printer, kPrinterInfoLevel, nullptr, 0, &needed);
  if (needed >= sizeof(PRINTER_INFO_2W)) {
    // operator new storage is aligned for the structure at its start.
    std::vector<BYTE> buffer(needed);
    if (api.GetPrinterW(printer, kPrinterInfoLevel, buffer.data(), needed, &needed)) {
      const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
      if (info->pDriverName != nullptr) {
        driver = info->pDriverName;
        if (driver.size() > kMaxDriverNameLength) driver.resize(kMaxDriverNameLength);
        read = true;
      }
    }
  }
  if (!api.ClosePrinter(printer)) read = false;
  if (read) output.WriteOut(driver + QP_W("\n"));
}

// Exit code 1 means a usage error to the caller, so a spooler failure that
// happens to be code 1 exits with it but without the system's text.
int Fail(const PrinterInstallApi& api, ToolOutput& output, DWORD code) {
  if (code != kUsageExitCode) {
    const WString message = SystemMessage(api.FormatMessageW, code);
    if (!message.empty()) output.WriteErr(message);
  }
  return static_cast<int>(code);
}

}  // namespace

int RunQueueMake(const PrinterInstallApi& api, ToolOutput& output, int argc,
                 const WCHAR* const* argv) {
  if (argc < 4) {
    output.WriteOut(UsageText(argc > 0 ? argv[0] : QP_W("queuemake")));
    return kUsageExitCode;
  }
  WString name = argv[1];
  WString filename = argv[2];

  const DWORD port_result = AddFilePort(api, filename);
  if (port_result != 0 && port_result != ERROR_ALREADY_EXISTS)
    return Fail(api, output, port_result);

  DWORD result = ERROR_UNKNOWN_PRINTER_DRIVER;
  WString driver;
  for (int i = 3; i < argc; ++i) {
    driver = argv[i];
    result = TryDriver(api, name, filename, driver);
    if (result != ERROR_UNKNOWN_PRINTER_DRIVER) break;
  }

  if (result == ERROR_PRINTER_ALREADY_EXISTS) {
    ReportExistingDriver(api, output, name);
    return Fail(api, output, result);
  }
  if (result != 0) return Fail(api, output, result);
  output.WriteOut(driver + QP_W("\n"));
  return 0;
}

}  // namespace quillpost::wintools
