// Lowercase hexadecimal text, as the helper's keys, secrets and queue names
// carry it.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillpost::helper {

// True for one of "0123456789abcdef".
bool LowerHexDigit(char c);

// True when `text` is exactly `digits` characters, each a LowerHexDigit.
bool LowerHexText(std::string_view text, size_t digits);

}  // namespace quillpost::helper
