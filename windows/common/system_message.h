// The system's message text for a Windows error code.
#pragma once

#include "wide_text.h"

namespace quillpost::wintools {

using FormatMessageWFunction = decltype(&::FormatMessageW);

// Asks `format_message` for the text of `code` from the system's message
// table (no inserts, neutral language with the default sublanguage, at most
// 256 characters). Returns the text as the system gives it, line end
// included, or an empty text when the system has none.
WString SystemMessage(FormatMessageWFunction format_message, DWORD code);

}  // namespace quillpost::wintools
