// Built-in capability defaults: a monochrome laser-like printer with an
// envelope feeder, or, with a colour speed above 0, a colour inkjet-like
// printer with photo paper.
#pragma once

#include <cups/ipp.h>

#include "string_set.h"

namespace quillpost {

// Returns a new attribute set (printer group) that printer creation
// completes. `formats` is the sorted document-format list.
ipp_t* load_builtin_capabilities(const char* make, const char* model, int ppm, int ppm_color,
                                 bool duplex, const StringSet& formats);

}  // namespace quillpost
