// The two capability sources that read files written by others: a PPD file
// and an IPP attribute file. Each gives a new attribute set (printer group)
// that printer creation completes, or null when the file gives none.
#pragma once

#include <cups/ipp.h>

#include "string_set.h"

namespace quillpost {

// Adds "application/pdf", "application/postscript" and "image/jpeg" to
// `formats`. Returns null when the file cannot be opened (after printing the
// reason on standard error). A file without any usable page size gives a set
// without the media attributes that need a default size, after one line on
// standard error saying so.
ipp_t* load_ppd_attributes(const char* ppd_file, StringSet& formats);

// `server_name` is the host name for the "SERVERNAME" variable (null: the
// system host name), `server_port` the port for "SERVERPORT". Attributes the
// server generates itself (identity, URIs, versions, operations, state,
// counters) are dropped while reading. Every fault in the file is printed on
// standard error with its line number and reading goes on; the result is
// null only when the file cannot be read at all.
ipp_t* load_attribute_file(const char* server_name, int server_port, const char* file);

// True for every attribute that printer creation adds to a source's set
// itself (the fixed printer attributes), except "compression-supported",
// which a source may bring and then keeps.
bool is_server_fixed_attribute(const char* name);

// Removes from `attrs` every attribute for which is_server_fixed_attribute
// is true, so that the server's own value is the only one once printer
// creation adds its fixed attributes. Printer creation calls it on the
// source's set right before adding them (after reading the set for the
// job-creation list). Null is allowed.
void drop_server_owned_attributes(ipp_t* attrs);

}  // namespace quillpost
