// State-reason bits that the media and supplies forms set and clear, looked
// up by keyword in the printer's reason table (reason_mask) so the numbers
// live in one place.
#pragma once

#include <cstdint>

#include "printer.h"

namespace quillpost {

inline constexpr uint32_t kMarkerSupplyEmpty = reason_mask("marker-supply-empty");
inline constexpr uint32_t kMarkerSupplyLow = reason_mask("marker-supply-low");
inline constexpr uint32_t kMarkerWasteAlmostFull = reason_mask("marker-waste-almost-full");
inline constexpr uint32_t kMarkerWasteFull = reason_mask("marker-waste-full");
inline constexpr uint32_t kMediaEmpty = reason_mask("media-empty");
inline constexpr uint32_t kMediaLow = reason_mask("media-low");
inline constexpr uint32_t kMediaNeeded = reason_mask("media-needed");
inline constexpr uint32_t kTonerEmpty = reason_mask("toner-empty");
inline constexpr uint32_t kTonerLow = reason_mask("toner-low");

}  // namespace quillpost
