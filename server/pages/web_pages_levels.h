// Reading the "level=" part of the key=value octet strings of
// "printer-input-tray" and "printer-supply".
#pragma once

#include <cups/ipp.h>

#include <optional>

namespace quillpost {

// The decimal number after "level=" in value `index` of `attr`, looking at
// most at the first 1023 bytes; nullopt when there is no such value or text.
std::optional<int> level_in_value(ipp_attribute_t* attr, int index);

}  // namespace quillpost
