// Checks a printf format made at run time against one whose arguments are
// known, so a malformed or mismatched format never reads the wrong argument.
#pragma once

namespace quillpost {

// Returns `format` when it is well formed and its conversions take the same
// argument types, in the same order, as those of `expected`; otherwise
// returns `expected`. Formats with "%n", positional arguments or unknown
// conversions never pass. Both pointers must stay valid while the result is
// used.
const char* format_check(const char* format, const char* expected);

}  // namespace quillpost
