// The printer attributes IPP Everywhere clients expect beyond the capability
// source's own: output trays, a DNS-SD name, PDF and JPEG limits when those
// formats are offered, and "auto" among the colour modes.
#pragma once

#include <cups/ipp.h>

#include <string>

#include "string_set.h"

namespace quillpost {

// Adds to `attrs` (printer group) whichever of "printer-output-tray",
// "printer-dns-sd-name", "pdf-versions-supported", "pdf-k-octets-supported",
// "jpeg-k-octets-supported", "jpeg-x-dimension-supported" and
// "jpeg-y-dimension-supported" it lacks, the PDF and JPEG ones only when
// `formats` offers the format; documents may be up to `k_supported`
// kilobytes. Puts "auto" first in "print-color-mode-supported" when it is
// missing there, keeping the attribute's place.
void add_everywhere_attributes(ipp_t* attrs, const std::string& printer_name,
                               const StringSet& formats, int k_supported);

}  // namespace quillpost
