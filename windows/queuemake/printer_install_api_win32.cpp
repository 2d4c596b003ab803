#include "printer_install_api.h"

namespace quillpost::wintools {

namespace {

// Any failure code will do: the caller treats every failure of the install
// as "driver not installable".
constexpr HRESULT kDriverInstallUnavailable = static_cast<HRESULT>(0x80004001L);  // E_NOTIMPL

InstallPrinterDriverFromPackageWFunction ResolveInstallFromPackage() {
  // winspool.drv stays loaded for the life of the process: the spooler
  // calls need it anyway.
  HMODULE winspool = LoadLibraryW(L"winspool.drv");
  if (winspool == nullptr) return nullptr;
  return reinterpret_cast<InstallPrinterDriverFromPackageWFunction>(
      reinterpret_cast<void*>(GetProcAddress(winspool, "InstallPrinterDriverFromPackageW")));
}

HRESULT WINAPI InstallFromPackage(LPCWSTR server, LPCWSTR inf_path, LPCWSTR driver_name,
                                  LPCWSTR environment, DWORD flags) {
  static const InstallPrinterDriverFromPackageWFunction install = ResolveInstallFromPackage();
  if (install == nullptr) return kDriverInstallUnavailable;
  return install(server, inf_path, driver_name, environment, flags);
}

}  // namespace

const PrinterInstallApi& SystemPrinterInstallApi() {
  static const PrinterInstallApi api = {
      &::OpenPrinterW, &::XcvDataW,    &::ClosePrinter, &InstallFromPackage, &::DeletePrinter,
      &::AddPrinterW,  &::GetPrinterW, &::GetLastError, &::FormatMessageW,
  };
  return api;
}

}  // namespace quillpost::wintools
