/*
 * Rewrites text one UTF-8 sequence at a time, replacing what is malformed or a control character.
 */
#include "utf8_text.h"

#include <cstdint>

#include "utf8.h"

namespace quillpost {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool is_control(uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace

std::string sanitized_text(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    uint32_t code_point = 0;
    size_t length = Utf8SequenceLength(text, &code_point);
    // Stepping over a single byte keeps the loop moving and lets the next byte be judged afresh:
    // 0xC3 followed by "A" gives U+FFFD and "A".
    if (length == 0) {
      result += kReplacement;
      length = 1;
    } else if (code_point == '\t') {
      result += ' ';
    } else if (is_control(code_point)) {
      result += kReplacement;
    } else {
      result.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return result;
}

}  // namespace quillpost
