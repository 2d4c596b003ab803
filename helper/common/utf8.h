// UTF-8 validation by the standard's rules (no overlong forms, no
// surrogates, nothing above U+10FFFF).
#pragma once

#include <string_view>

namespace quillpost::helper {

bool IsValidUtf8(std::string_view bytes);

}  // namespace quillpost::helper
