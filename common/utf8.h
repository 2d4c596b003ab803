// UTF-8 by the standard's rules: no overlong forms, no surrogates, nothing
// above U+10FFFF. The one decoder every component checks text with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillpost {

// Length of the well-formed UTF-8 sequence at the start of `text` (1 to 4),
// with its code point in `*code_point`; 0 when `text` is empty or its first
// byte does not start a well-formed sequence.
size_t Utf8SequenceLength(std::string_view text, uint32_t* code_point);

// True when all of `bytes` is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace quillpost
