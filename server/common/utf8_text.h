// Text that comes from outside the server (a print command's status lines)
// made fit for IPP text values and for the log: IPP text must be UTF-8, and
// a log line must not carry terminal control sequences or break in two.
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

// `text` as valid UTF-8 without control characters: a tab becomes a blank,
// every other C0 or C1 control character, DEL, and every byte that does not
// start or continue a well-formed UTF-8 sequence (overlong forms, surrogates
// and values above U+10FFFF included) becomes U+FFFD.
std::string sanitized_text(std::string_view text);

}  // namespace quillpost
