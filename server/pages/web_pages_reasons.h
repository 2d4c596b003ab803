// State-reason bits that the media and supplies forms set and clear, looked
// up by keyword in the printer's reason table so the numbers live in one
// place.
#pragma once

#include <cstdint>
#include <string_view>

#include "printer.h"

namespace quillpost {

consteval uint32_t reason_bit(std::string_view keyword) {
  for (int bit = 0; bit < kPrinterReasonCount; ++bit)
    if (keyword == kPrinterReasons[bit].keyword) return 1u << bit;
  throw "unknown printer-state-reasons keyword";
}

inline constexpr uint32_t kMarkerSupplyEmpty = reason_bit("marker-supply-empty");
inline constexpr uint32_t kMarkerSupplyLow = reason_bit("marker-supply-low");
inline constexpr uint32_t kMarkerWasteAlmostFull = reason_bit("marker-waste-almost-full");
inline constexpr uint32_t kMarkerWasteFull = reason_bit("marker-waste-full");
inline constexpr uint32_t kMediaEmpty = reason_bit("media-empty");
inline constexpr uint32_t kMediaLow = reason_bit("media-low");
inline constexpr uint32_t kMediaNeeded = reason_bit("media-needed");
inline constexpr uint32_t kTonerEmpty = reason_bit("toner-empty");
inline constexpr uint32_t kTonerLow = reason_bit("toner-low");

}  // namespace quillpost
