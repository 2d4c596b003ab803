// The printer's attribute set as Get-Printer-Attributes sends it when all of
// it is asked for, encoded once and reused until the set changes. Copying
// the set into every answer went through libcups' global string pool for
// every name and value; the encoding is the same bytes without that.
#pragma once

#include <cups/ipp.h>

#include <memory>
#include <string>

namespace quillpost {

struct Printer;

// The encoded attributes of an answer that asks for all of them (every
// attribute of the set but "media-col-database", in the set's order), made
// now when the set changed since the last call. Call with the printer's lock
// held. The bytes never change; a change of the set makes new ones. Null
// when the set holds an attribute outside the printer group, which this
// encoding cannot stand for.
std::shared_ptr<const std::string> encoded_printer_attributes(Printer& printer);

// The printer's attribute set, to be changed by the caller; drops the
// encoding so the next answer carries the change. Call with the printer's
// lock held for writing.
ipp_t* attributes_to_change(Printer& printer);

}  // namespace quillpost
