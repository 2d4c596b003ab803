// The hooks the print server gives the attribute-file reader when it takes
// the printer's capabilities from a file.
#pragma once

#include "attribute_file_reader.h"

namespace quillpost {

// 0 (drop) for the attributes the server makes itself, 1 for the rest.
int capfile_attr_cb(AttributeFile& file, void* user_data, const char* name);
// Prints the message as one line on standard error and goes on.
int capfile_error_cb(AttributeFile& file, void* user_data, const char* message);
// With no token: makes the attribute set and selects the printer group.
// With a token: reports it as an unknown directive and goes on.
int capfile_token_cb(AttributeFile& file, AttributeFileVars& vars, void* user_data,
                     const char* token);

}  // namespace quillpost
