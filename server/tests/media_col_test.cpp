/*
 * Checks the collection that create_media_col() builds for one Letter sheet with different
 * sources, types and margins. Each case is turned into text lines and compared whole, so members,
 * their order and the composed "media-key" are all fixed.
 */
#include "media_col.h"

#include <gtest/gtest.h>

#include "attribute_text.h"
#include "cups_ptr.h"

namespace quillpost {
namespace {

// A null `source` or `type` means that member is left out. `margin` is used for all four sides,
// and -1 leaves the margin members out, while 0 keeps them.
struct MediaColCase {
  const char* source;
  const char* type;
  int margin;
  std::vector<std::string> expected;
};

class MediaCol : public ::testing::TestWithParam<MediaColCase> {};

TEST_P(MediaCol, BuildsKeyAndMembers) {
  const auto& c = GetParam();
  IppPtr col(create_media_col("na_letter_8.5x11in", c.source, c.type, 21590, 27940, c.margin,
                              c.margin, c.margin, c.margin));
  EXPECT_EQ(test::AttributeLines(col.get()), c.expected);
}

// Letter in hundredths of a millimetre: 8.5 x 2540 = 21590 and 11 x 2540 = 27940.
const std::string kSize = "media-size (collection) {x-dimension=21590 y-dimension=27940}";
const std::string kName = "media-size-name (keyword) na_letter_8.5x11in";

// The key is the size name followed by source and type. A type without a source leaves the
// source's place empty, hence the double underscore in "11in__envelope". Zero margins add
// "_borderless", while 635, a quarter inch, adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaCol,
    ::testing::Values(
        MediaColCase{nullptr,
                     nullptr,
                     0,
                     {"media-key (keyword) na_letter_8.5x11in_borderless", kSize, kName,
                      "media-bottom-margin (integer) 0", "media-left-margin (integer) 0",
                      "media-right-margin (integer) 0", "media-top-margin (integer) 0"}},
        MediaColCase{"main",
                     "stationery",
                     635,
                     {"media-key (keyword) na_letter_8.5x11in_main_stationery", kSize, kName,
                      "media-bottom-margin (integer) 635", "media-left-margin (integer) 635",
                      "media-right-margin (integer) 635", "media-top-margin (integer) 635",
                      "media-source (keyword) main", "media-type (keyword) stationery"}},
        MediaColCase{nullptr,
                     "envelope",
                     -1,
                     {"media-key (keyword) na_letter_8.5x11in__envelope", kSize, kName,
                      "media-type (keyword) envelope"}},
        MediaColCase{"photo",
                     nullptr,
                     -1,
                     {"media-key (keyword) na_letter_8.5x11in_photo", kSize, kName,
                      "media-source (keyword) photo"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace quillpost
