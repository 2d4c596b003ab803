// Reads the information property lists our components embed: an XML plist
// whose top level is one dictionary of string values. Anything richer, or
// malformed, is refused rather than half read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost::platform {

// Key to value; nothing when `xml` is not such a plist (trailing NUL bytes,
// as a C string in a section leaves them, are ignored).
std::optional<std::map<std::string, std::string>> ParseInfoPlist(std::string_view xml);

}  // namespace quillpost::platform
