/*
 * Copies one octet-string value into a terminated buffer and reads the number after its first
 * "level=", clamped to the range of int.
 */
#include "web_pages_levels.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace quillpost {

std::optional<int> level_in_value(ipp_attribute_t* attr, int index) {
  if (!attr || index < 0 || index >= ippGetCount(attr)) return std::nullopt;
  int length = 0;
  const void* data = ippGetOctetString(attr, index, &length);
  if (!data || length <= 0) return std::nullopt;
  char text[1024];
  size_t size =
      static_cast<size_t>(length) < sizeof(text) ? static_cast<size_t>(length) : sizeof(text) - 1;
  // Octet strings carry a length instead of a terminator, and strstr needs a terminator.
  memcpy(text, data, size);
  text[size] = '\0';
  const char* level = strstr(text, "level=");
  if (!level) return std::nullopt;
  // "level=" without digits after it gives 0.
  long value = strtol(level + 6, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace quillpost
