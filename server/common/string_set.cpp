/*
 * Turns comma-separated text into a sorted set: "b,,a,b" gives "a" and "b"; blanks around a piece
 * are kept.
 */
#include "string_set.h"

namespace quillpost {

StringSet SplitToStringSet(std::string_view text) {
  StringSet set;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) set.emplace(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return set;
}

}  // namespace quillpost
