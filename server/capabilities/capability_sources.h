// The two capability sources that read files written by others: a PPD file
// and an IPP attribute file. Each gives a new attribute set (printer group)
// that printer creation completes, or null when the file gives none.
#pragma once

#include <cups/ipp.h>

#include "string_set.h"

namespace quillpost {

// Adds "application/pdf", "application/postscript" and "image/jpeg" to
// `formats`. Returns null when the file cannot be opened (after printing the
// reason on standard error).
ipp_t* load_ppd_attributes(const char* ppd_file, StringSet& formats);

// `server_name` is the host name for the "SERVERNAME" variable (never null),
// `server_port` the port for "SERVERPORT".
ipp_t* load_attribute_file(const char* server_name, int server_port, const char* file);

}  // namespace quillpost
