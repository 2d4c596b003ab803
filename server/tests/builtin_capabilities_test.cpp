// The built-in capability defaults, compared line by line with expected
// tables: names, syntaxes, values and order.
#include "builtin_capabilities.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "attribute_text.h"
#include "cups_ptr.h"

namespace quillpost {
namespace {

// A file that cannot be opened gives an empty list, so a missing table shows up as a comparison in
// which the expected side has no lines.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Make, model and the value 20 are fixed, so results differ only through the three parameters. The
// lines are copies and outlive the attributes, which are freed on return.
std::vector<std::string> Builtin(int ppm_color, bool duplex, const char* formats) {
  IppPtr attrs(load_builtin_capabilities("Example", "Printer", 20, ppm_color, duplex,
                                         SplitToStringSet(formats)));
  return test::AttributeLines(attrs.get());
}

// Keeps the generated lines in the test's temporary directory under the name of the expected
// table, so the two files can be compared after a failure.
void WriteActual(const std::string& name, const std::vector<std::string>& lines) {
  std::ofstream out(std::string(::testing::TempDir()) + "/" + name);
  for (const auto& line : lines) out << line << "\n";
}

constexpr const char* kMonoFormats = "image/pwg-raster,image/urf";
constexpr const char* kColourFormats = "image/jpeg,image/pwg-raster,image/urf";

TEST(BuiltinCapabilities, MonochromeDefaultsMatchTheTable) {
  auto actual = Builtin(0, false, kMonoFormats);
  WriteActual("builtin_monochrome.txt", actual);
  EXPECT_EQ(actual, ReadLines(QP_TEST_DATA "/builtin_monochrome.txt"));
}

TEST(BuiltinCapabilities, ColourDefaultsMatchTheTable) {
  // The colour speed of 10 is what selects the colour defaults; the monochrome test passes 0.
  auto actual = Builtin(10, false, kColourFormats);
  WriteActual("builtin_colour.txt", actual);
  EXPECT_EQ(actual, ReadLines(QP_TEST_DATA "/builtin_colour.txt"));
}

// Each variant differs from its base table only in these lines: a value
// replaced ("" removes the attribute) or a line inserted after another.
struct Variant {
  const char* title;
  int ppm_color;
  bool duplex;
  const char* formats;
  const char* base;
  std::map<std::string, std::string> replaced;                // name -> new line or ""
  std::vector<std::pair<std::string, std::string>> inserted;  // after name, line
};

// "sides-supported (keyword) one-sided" gives "sides-supported". A line without a space is
// returned whole.
std::string NameOf(const std::string& line) { return line.substr(0, line.find(' ')); }

// Builds the expected list by walking the base table in order, so the result keeps the table's
// order. Names are looked up from the table's lines: an entry whose name is not in the base table
// has no effect. In PdfOnly, the copies-supported line is swapped for the 1-999 one and the
// document-password-supported line follows it.
std::vector<std::string> Apply(const Variant& v) {
  std::vector<std::string> out;
  for (const std::string& line : ReadLines(std::string(QP_TEST_DATA "/") + v.base)) {
    auto it = v.replaced.find(NameOf(line));
    if (it == v.replaced.end())
      out.push_back(line);
    else if (!it->second.empty())
      out.push_back(it->second);
    // The name comes from the base line, not from its replacement, so a line can be inserted even
    // where the base line itself was removed. Several insertions after one name keep their listed
    // order.
    for (const auto& [after, added] : v.inserted)
      if (after == NameOf(line)) out.push_back(added);
  }
  return out;
}

void PrintTo(const Variant& v, std::ostream* os) { *os << v.title; }

class BuiltinVariants : public ::testing::TestWithParam<Variant> {};

// Whole lists are compared, so an attribute that changes without being listed in the variant fails
// the test as well.
TEST_P(BuiltinVariants, DifferOnlyWhereExpected) {
  const Variant& v = GetParam();
  EXPECT_EQ(Builtin(v.ppm_color, v.duplex, v.formats), Apply(v));
}

// Two-sided printing changes the same attributes in both base tables but with different values:
// DM1 and sheet-back "normal" for monochrome, DM3 and "rotated" for colour. The last two variants
// have no raster format, so the pwg-raster and urf lines go. An unknown format adds nothing to the
// device ID, which then ends in ";;", while PDF adds "CMD:PDF;".
INSTANTIATE_TEST_SUITE_P(
    Tables, BuiltinVariants,
    ::testing::Values(
        Variant{"MonochromeTwoSided",
                0,
                true,
                kMonoFormats,
                "builtin_monochrome.txt",
                {{"sides-supported",
                  "sides-supported (1setOf keyword) "
                  "one-sided,two-sided-long-edge,two-sided-short-edge"},
                 {"urf-supported",
                  "urf-supported (1setOf keyword) CP1,IS1-4-5-19,MT1-2-3-4-5-6,RS600,V1.4,W8,DM1"}},
                {{"pwg-raster-document-resolution-supported",
                  "pwg-raster-document-sheet-back (keyword) normal"}}},
        Variant{"ColourTwoSided",
                10,
                true,
                kColourFormats,
                "builtin_colour.txt",
                {{"sides-supported",
                  "sides-supported (1setOf keyword) "
                  "one-sided,two-sided-long-edge,two-sided-short-edge"},
                 {"urf-supported",
                  "urf-supported (1setOf keyword) "
                  "CP1,IS1-4-5-7-19,MT1-2-3-4-5-6-8-9-10-11-12-13,RS600,SRGB24,V1.4,W8,DM3"}},
                {{"pwg-raster-document-resolution-supported",
                  "pwg-raster-document-sheet-back (keyword) rotated"}}},
        Variant{"PdfOnly",
                0,
                false,
                "application/pdf",
                "builtin_monochrome.txt",
                {{"copies-supported", "copies-supported (rangeOfInteger) 1-999"},
                 {"orientation-requested-supported",
                  "orientation-requested-supported (1setOf enum) "
                  "portrait,landscape,reverse-landscape,reverse-portrait"},
                 {"page-ranges-supported", "page-ranges-supported (boolean) true"},
                 {"printer-device-id",
                  "printer-device-id (textWithoutLanguage) MFG:Example;MDL:Printer;CMD:PDF;"},
                 {"pwg-raster-document-resolution-supported", ""},
                 {"pwg-raster-document-type-supported", ""},
                 {"urf-supported", ""}},
                {{"copies-supported", "document-password-supported (integer) 1023"},
                 {"output-bin-supported",
                  "overrides-supported (1setOf keyword) "
                  "document-numbers,media,media-col,orientation-requested,pages"}}},
        Variant{"UnknownFormatsOnly",
                0,
                false,
                "text/plain",
                "builtin_monochrome.txt",
                {{"printer-device-id",
                  "printer-device-id (textWithoutLanguage) MFG:Example;MDL:Printer;;"},
                 {"pwg-raster-document-resolution-supported", ""},
                 {"pwg-raster-document-type-supported", ""},
                 {"urf-supported", ""}},
                {}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(BuiltinCapabilities, TraysMatchSourcesAndMakeAndModelIsCut) {
  // Checked for monochrome and colour, as the two have separate defaults.
  for (int colour : {0, 10}) {
    IppPtr attrs(load_builtin_capabilities("M", "X", 10, colour, false, {}));
    EXPECT_EQ(ippGetCount(ippFindAttribute(attrs.get(), "printer-input-tray", IPP_TAG_ZERO)),
              ippGetCount(ippFindAttribute(attrs.get(), "media-source-supported", IPP_TAG_ZERO)));
  }
  // The 300 letters of the model alone exceed the 127 characters IPP allows for
  // printer-make-and-model.
  std::string long_model(300, 'm');
  IppPtr attrs(load_builtin_capabilities("Make", long_model.c_str(), 10, 0, false, {}));
  // The string belongs to `attrs` and is valid while that lives.
  const char* mm = ippGetString(
      ippFindAttribute(attrs.get(), "printer-make-and-model", IPP_TAG_ZERO), 0, nullptr);
  EXPECT_EQ(strlen(mm), 127u);
}

}  // namespace
}  // namespace quillpost
