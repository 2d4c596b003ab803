/*
 * Draws 16 random bytes, overwrites the six bits that mark the UUID's version and variant, and
 * writes the result as hex.
 */
#include "uuid_text.h"

#include <cstdint>

#include "helper_error.h"
#include "random_bytes.h"

namespace quillpost::helper {

std::string NewUuidText(const char* failure_message) {
  uint8_t bytes[16];
  if (!platform::RandomBytes(bytes, sizeof bytes)) Fail(failure_message);
  // Only the top bits change: 0xAB here becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace quillpost::helper
