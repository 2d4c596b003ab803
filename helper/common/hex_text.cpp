/*
 * Compares the length before looking at characters; upper-case digits fail, and empty text passes
 * only for `digits` 0.
 */
#include "hex_text.h"

#include <algorithm>

namespace quillpost::helper {

bool LowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool LowerHexText(std::string_view text, size_t digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), LowerHexDigit);
}

}  // namespace quillpost::helper
