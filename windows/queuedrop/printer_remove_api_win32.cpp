/*
 * Fills the removal table once with the real spooler functions, in the struct's member order.
 */
#include "printer_remove_api.h"

namespace quillpost::wintools {

const PrinterRemoveApi& SystemPrinterRemoveApi() {
  static const PrinterRemoveApi api = {&::OpenPrinterW, &::DeletePrinter, &::ClosePrinter,
                                       &::GetLastError};
  return api;
}

}  // namespace quillpost::wintools
