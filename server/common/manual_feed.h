// Whether a media source is a manual feed: "manual" itself, the PPD cache's
// "manual-..." names ("manual-feed" for a "ManualFeed" slot) and any name
// with "-man" in it. Manual feeds hold one sheet and are no trays.
#pragma once

#include <string_view>

namespace quillpost {

inline bool is_manual_feed(std::string_view source) {
  return source == "manual" || source.starts_with("manual-") ||
         source.find("-man") != std::string_view::npos;
}

}  // namespace quillpost
