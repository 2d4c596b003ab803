// Full dumps of attribute sets, requests and responses at verbosity 2+.
#pragma once

#include <cups/ipp.h>

namespace quillpost {

enum DebugKind { kDebugAttributeSet = 0, kDebugRequest = 1, kDebugResponse = 2 };

// Writes `title`, the version, the operation or status, the request id and
// every attribute with its group to standard error; does nothing unless
// Verbosity is 2 or more. Values are redacted for password attributes.
void debug_attributes(const char* title, ipp_t* ipp, int kind);

}  // namespace quillpost
