// Fixed capability tables that every capability source built here (the
// built-in defaults and a PPD file) reports the same way: the simulated
// supplies, colour modes, raster types and the enum and keyword lists that do
// not depend on the printer described.
#pragma once

#include <cups/ipp.h>

#include <iterator>
#include <vector>

namespace quillpost::tables {

inline constexpr int kOrientations[] = {IPP_ORIENT_PORTRAIT, IPP_ORIENT_LANDSCAPE,
                                        IPP_ORIENT_REVERSE_LANDSCAPE, IPP_ORIENT_REVERSE_PORTRAIT};
inline constexpr int kQualities[] = {IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH};
inline constexpr const char* kOverrides[] = {"document-numbers", "media", "media-col",
                                             "orientation-requested", "pages"};
inline constexpr const char* kSides[] = {"one-sided", "two-sided-long-edge",
                                         "two-sided-short-edge"};

inline constexpr const char* kColorModes[] = {"auto", "color", "monochrome"};
inline constexpr const char* kMonoModes[] = {"monochrome"};
inline constexpr const char* kColorRasterTypes[] = {"black_1", "sgray_8", "srgb_8", "srgb_16"};
inline constexpr const char* kMonoRasterTypes[] = {"black_1", "sgray_8"};

inline constexpr const char* kColorSupplyNames[] = {"Ink Waste Tank", "Black Ink", "Cyan Ink",
                                                    "Magenta Ink", "Yellow Ink"};
inline constexpr const char* kMonoSupplyNames[] = {"Toner Waste Tank", "Black Toner"};
inline constexpr const char* kColorSupplies[] = {
    "index=1;class=receptacleThatIsFilled;type=wasteInk;unit=percent;maxcapacity=100;level=25;"
    "colorantname=unknown;",
    "index=2;class=supplyThatIsConsumed;type=ink;unit=percent;maxcapacity=100;level=75;"
    "colorantname=black;",
    "index=3;class=supplyThatIsConsumed;type=ink;unit=percent;maxcapacity=100;level=50;"
    "colorantname=cyan;",
    "index=4;class=supplyThatIsConsumed;type=ink;unit=percent;maxcapacity=100;level=33;"
    "colorantname=magenta;",
    "index=5;class=supplyThatIsConsumed;type=ink;unit=percent;maxcapacity=100;level=67;"
    "colorantname=yellow;",
};
inline constexpr const char* kMonoSupplies[] = {
    "index=1;class=receptacleThatIsFilled;type=wasteToner;unit=percent;maxcapacity=100;level=25;"
    "colorantname=unknown;",
    "index=2;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=75;"
    "colorantname=black;",
};

// The tray every printer lists first, for automatic selection.
inline constexpr const char* kAutoTray =
    "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=-2;level=-2;status=0;"
    "name=auto";

// A table as a list, for code that builds lists of texts.
template <size_t N>
std::vector<const char*> list(const char* const (&table)[N]) {
  return std::vector<const char*>(std::begin(table), std::end(table));
}

}  // namespace quillpost::tables
