// Wide text in the platform's WCHAR: the strings the tools own and print.
#pragma once

#include <string>

#include "win32_api.h"

namespace quillpost::wintools {

using WString = std::basic_string<WCHAR>;

// The decimal digits of `value`, with a leading '-' when negative.
WString DecimalText(long long value);

}  // namespace quillpost::wintools
