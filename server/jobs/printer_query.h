// Get-Printer-Attributes, as the operation table (ipp_operations.cpp) runs it.
#pragma once

#include "request_context.h"

namespace quillpost {

void ipp_get_printer_attributes(RequestContext& context);

}  // namespace quillpost
