// A sorted set of texts without repeats, in byte-wise (strcmp) order.
// std::char_traits<char> compares as unsigned bytes, which is strcmp order.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace quillpost {

using StringSet = std::set<std::string, std::less<>>;

// Splits `text` at commas; empty pieces are skipped.
StringSet SplitToStringSet(std::string_view text);

}  // namespace quillpost
