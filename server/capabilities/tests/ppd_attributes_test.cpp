// The PPD capability source, one small fixture per case.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capability_sources.h"
#include "cups_ptr.h"
#include "process.h"
#include "test_helpers.h"

namespace quillpost {
namespace {

using test::CountOf;
using test::Fixture;
using test::NamesOf;
using test::ValueOf;

// Loads small PPD files through load_ppd_attributes and compares the IPP attributes that come
// back, as text, with expected values. The table in PpdCases drives one parameterised test: a row
// names a fixture, the attributes to look up and the exact stderr text, and the same test then
// checks rules that hold whatever the file. The plain tests after it cover attribute order, the
// format set that the loader both reads and extends, control characters in texts, and files that
// cannot be loaded. kAbsent must equal what ValueOf gives for a missing attribute.
constexpr const char* kAbsent = "<absent>";
// Lengths are in hundredths of a millimetre, 2540 to the inch: 8.5 x 11 inches is 21590 x 27940,
// and margins of 18 and 36 points are 635 and 1270. The comparison is on the whole text, so member
// order and spacing count too.
constexpr const char* kLetterCol =
    "{media-key=na_letter_8.5x11in media-size={x-dimension=21590 y-dimension=27940} "
    "media-size-name=na_letter_8.5x11in media-bottom-margin=1270 media-left-margin=635 "
    "media-right-margin=635 media-top-margin=1270}";
// Width and length come from whole points, not from the nominal 210 x 297 mm in the name: 595 x
// 2540 / 72 rounds to 20990 and 842 x 2540 / 72 to 29704. With 21000 and 29700 here the A4 rows
// would fail.
constexpr const char* kA4Col =
    "{media-key=iso_a4_210x297mm media-size={x-dimension=20990 y-dimension=29704} "
    "media-size-name=iso_a4_210x297mm media-bottom-margin=1270 media-left-margin=635 "
    "media-right-margin=635 media-top-margin=1270}";

// One row of the table. Rows are filled by position, so the order of the fields matters, and a new
// field needs a default and a place at the end if the existing rows are to stay as they are.
struct PpdCase {
  const char* fixture;
  // Attribute name and expected text; several values are joined by commas without a space.
  // Attributes that a row does not list are not compared, so a row names just what its fixture is
  // there to show, and an attribute that must be missing has to be listed with kAbsent.
  std::vector<std::pair<const char*, std::string>> expected;
  // Left empty, it demands silence: a fixture that makes the loader print anything fails unless
  // its row gives that text, final newline included.
  const char* stderr_text = "";  // exact; "%s" stands for the fixture path
};

// The table is a local static, built on the first call, so it is complete whenever the parameter
// generator asks for it, whatever order the static objects of the program are set up in.
const std::vector<PpdCase>& PpdCases() {
  // Margins in many_margins.ppd step by one point, rounded to hundredths of a millimetre: 1 point
  // is 35.28 and gives 35, 2 points give 71, 3 give 106. The left list therefore runs from 0 to 9
  // points (318) and the top list from 3 to 12 (423). In urf-supported the RS number is a single
  // one, so 300x600dpi is expected as RS300, and a file without a default resolution is expected
  // to give 300dpi and RS300.
  static const std::vector<PpdCase> cases = {
      {"a4_default.ppd",
       {{"media-default", "iso_a4_210x297mm"},
        {"media-ready", "iso_a4_210x297mm"},
        {"media-col-default", kA4Col},
        {"media-col-ready", kA4Col},
        {"media-supported", "na_letter_8.5x11in,iso_a4_210x297mm,na_legal_8.5x14in"},
        {"media-size-supported",
         "{x-dimension=21590 y-dimension=27940},{x-dimension=20990 y-dimension=29704},"
         "{x-dimension=21590 y-dimension=35560}"},
        {"media-bottom-margin-supported", "1270"},
        {"media-left-margin-supported", "635"},
        {"color-supported", "false"},
        {"copies-supported", "1-999"},
        {"document-password-supported", "127"},
        {"pages-per-minute", "20"},
        {"pages-per-minute-color", kAbsent},
        {"print-color-mode-default", "monochrome"},
        {"print-color-mode-supported", "monochrome"},
        {"printer-make-and-model", "Quill Test A4"},
        {"printer-device-id", "MFG:Quill;MDL:Quill Test;CMD:PS;"},
        {"printer-supply-description", "Toner Waste Tank,Black Toner"},
        {"pwg-raster-document-type-supported", "black_1,sgray_8"},
        {"pwg-raster-document-sheet-back", kAbsent},
        {"media-source-supported", "auto"},
        {"media-type-supported", "auto"},
        {"printer-input-tray",
         "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=-2;level=-2;"
         "status=0;name=auto"},
        {"output-bin-default", "face-down"},
        {"output-bin-supported", "face-down"},
        {"sides-supported", "one-sided"},
        {"finishings-supported", "none"},
        {"finishing-template-supported", "none"}}},
      // The marked size is not defined: the first of Letter and A4 wins.
      {"marked_size_missing.ppd",
       {{"media-default", "iso_a4_210x297mm"}, {"media-col-default", kA4Col}}},
      // The marked size shares its PWG name with an earlier one, which
      // stands for it; Letter, the first size, is not taken instead.
      {"size_alias_default.ppd",
       {{"media-default", "iso_a4_210x297mm"},
        {"media-supported", "na_letter_8.5x11in,iso_a4_210x297mm,na_legal_8.5x14in"}}},
      // Neither Letter nor A4: the first size.
      {"marked_size_missing_no_letter.ppd",
       {{"media-default", "na_executive_7.25x10.5in"},
        {"media-supported", "na_executive_7.25x10.5in,na_legal_8.5x14in"}}},
      {"resolution_600dpi.ppd",
       {{"printer-resolution-default", "600dpi"},
        {"printer-resolution-supported", "600dpi"},
        {"pwg-raster-document-resolution-supported", "600dpi"},
        {"urf-supported", "V1.4,CP1,RS600,W8"},
        {"media-col-default", kLetterCol}}},
      {"resolution_300x600dpi.ppd",
       {{"printer-resolution-default", "300x600dpi"},
        {"pwg-raster-document-resolution-supported", "300x600dpi"},
        {"urf-supported", "V1.4,CP1,RS300,W8"}}},
      {"no_default_resolution.ppd",
       {{"printer-resolution-default", "300dpi"}, {"urf-supported", "V1.4,CP1,RS300,W8"}}},
      {"color_duplex.ppd",
       {{"color-supported", "true"},
        {"urf-supported", "V1.4,CP1,RS600,W8,DM1,SRGB24"},
        {"sides-supported", "one-sided,two-sided-long-edge,two-sided-short-edge"},
        {"sides-default", "one-sided"},
        {"pwg-raster-document-sheet-back", "normal"},
        {"pwg-raster-document-type-supported", "black_1,sgray_8,srgb_8,srgb_16"},
        {"print-color-mode-default", "auto"},
        {"print-color-mode-supported", "auto,color,monochrome"},
        {"pages-per-minute-color", "20"},
        {"printer-supply-description", "Ink Waste Tank,Black Ink,Cyan Ink,Magenta Ink,Yellow Ink"},
        {"media-col-default", kLetterCol}}},
      {"slot_and_type.ppd",
       {{"media-col-default",
         "{media-key=na_letter_8.5x11in_tray-2_photographic-glossy media-size={x-dimension=21590 "
         "y-dimension=27940} media-size-name=na_letter_8.5x11in media-bottom-margin=1270 "
         "media-left-margin=635 media-right-margin=635 media-top-margin=1270 "
         "media-source=tray-2 media-type=photographic-glossy}"},
        {"media-source-supported", "auto,tray-2,manual-feed,big-drawer"},
        {"media-type-supported", "stationery,photographic-glossy"},
        {"printer-input-tray",
         "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=250;level=125;"
         "status=0;name=auto,"
         "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=250;level=125;"
         "status=0;name=tray-2,"
         "type=sheetFeedManual;mediafeed=0;mediaxfeed=0;maxcapacity=1;level=-2;status=0;"
         "name=manual-feed,"
         "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=250;level=125;"
         "status=0;name=big-drawer"},
        {"output-bin-default", "upper"},
        {"output-bin-supported", "upper,face-up,mailbox-3"}}},
      // Twelve sizes with twelve different margins each: ten are listed.
      {"many_margins.ppd",
       {{"media-left-margin-supported", "0,35,71,106,141,176,212,247,282,318"},
        {"media-bottom-margin-supported", "35,71,106,141,176,212,247,282,318,353"},
        {"media-right-margin-supported", "71,106,141,176,212,247,282,318,353,388"},
        {"media-top-margin-supported", "106,141,176,212,247,282,318,353,388,423"},
        {"media-default", "custom_105.83x176.39mm_105.83x176.39mm"}}},
      {"finishings.ppd",
       {{"finishings-default", "none"},
        {"finishings-supported", "none,punch,staple"},
        {"finishings-ready", "none,punch,staple"},
        {"finishing-template-supported", "none,staple,punch"},
        {"finishings-col-database",
         "{finishing-template=none},{finishing-template=staple},{finishing-template=punch}"},
        {"finishings-col-ready",
         "{finishing-template=none},{finishing-template=staple},{finishing-template=punch}"},
        {"finishings-col-default", "{finishing-template=none}"},
        {"finishings-col-supported", "finishing-template"}}},
      // No page size: nothing that needs a default size, and one line saying so.
      {"no_page_size.ppd",
       {{"media-default", kAbsent},
        {"media-ready", kAbsent},
        {"media-col-default", kAbsent},
        {"media-col-ready", kAbsent},
        {"media-col-database", kAbsent},
        {"media-supported", kAbsent},
        {"media-size-supported", kAbsent},
        {"media-bottom-margin-supported", kAbsent},
        {"media-top-margin-supported", kAbsent},
        {"media-source-supported", "auto"},
        {"printer-make-and-model", "Quill Test No Sizes"}},
       "spoolhost: \"%s\" defines no usable page size; the media attributes are left out.\n"},
      // A zero width and an absurd length are left out; an imageable area
      // beyond the sheet gives margins of 0, never negative ones.
      {"broken_sizes.ppd",
       {{"media-supported", "na_letter_8.5x11in"},
        {"media-default", "na_letter_8.5x11in"},
        {"media-left-margin-supported", "0"},
        {"media-top-margin-supported", "0"}}},
  };
  return cases;
}

// Plain text replacement, not printf: a percent sign in the path does no harm, and a format
// without "%s", such as the empty default, comes back unchanged. The first "%s" is the one
// replaced; a second would stay in the text.
std::string Expand(const char* format, const std::string& path) {
  std::string text = format;
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
  return text;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PpdCase.
// Without it a failing case would be shown as a dump of the bytes of the struct instead of the
// fixture name.
void PrintTo(const PpdCase& c, std::ostream* os) { *os << c.fixture; }

// Holds no state of its own; it ties the test body to the PpdCase parameter that GetParam returns.
class PpdAttributesTest : public ::testing::TestWithParam<PpdCase> {};

// Runs once for each row of PpdCases. The row's own expectations come first, then the rules that
// no row has to repeat.
TEST_P(PpdAttributesTest, GivesTheExpectedAttributes) {
  const PpdCase& c = GetParam();
  // The same string is passed to the loader and put into the expected message, so the two agree
  // wherever the fixtures are installed.
  const std::string path = Fixture(std::string("ppd/") + c.fixture);
  // Both raster formats are needed for the urf-supported and pwg-raster-document attributes in the
  // table. The loader changes the set, so it is made anew for each case.
  StringSet formats = {"image/pwg-raster", "image/urf"};
  // Capturing has to start before the load and end right after it, so that err holds what the
  // loader wrote and nothing else.
  test::StderrCapture capture;
  IppPtr attrs(load_ppd_attributes(path.c_str(), formats));
  const std::string err = capture.Finish();
  // Fatal, because the checks below read through attrs. The captured text is shown with the
  // failure, as it is the likeliest place for the reason.
  ASSERT_NE(attrs, nullptr) << err;
  EXPECT_EQ(err, Expand(c.stderr_text, path));
  // Not fatal, so one run lists all the wrong attributes of a fixture, each with its name.
  for (const auto& [name, value] : c.expected) EXPECT_EQ(ValueOf(attrs.get(), name), value) << name;

  // What holds for every file.
  EXPECT_TRUE(ippValidateAttributes(attrs.get())) << cupsLastErrorString();
  // One tray entry belongs to each media source. In slot_and_type.ppd that is four of both, in
  // a4_default.ppd one of both; a source added without its tray entry fails here even if no row
  // lists the trays.
  EXPECT_EQ(CountOf(attrs.get(), "printer-input-tray"),
            CountOf(attrs.get(), "media-source-supported"));
  // One media-col entry per supported size. In no_page_size.ppd both attributes are missing, so
  // the two counts are still equal.
  EXPECT_EQ(CountOf(attrs.get(), "media-col-database"), CountOf(attrs.get(), "media-supported"));
  // The limit of ten applies to each side by itself. It is reached in many_margins.ppd, whose
  // twelve sizes would otherwise give twelve values.
  for (const char* margins : {"media-bottom-margin-supported", "media-left-margin-supported",
                              "media-right-margin-supported", "media-top-margin-supported"})
    EXPECT_LE(CountOf(attrs.get(), margins), 10) << margins;
  // The message itself keeps the position of this walk, and ippFindAttribute moves it. The body
  // must therefore use nothing but getters on attr; a lookup by name in here could skip attributes
  // or repeat them.
  for (ipp_attribute_t* attr = ippFirstAttribute(attrs.get()); attr;
       attr = ippNextAttribute(attrs.get()))
    EXPECT_EQ(ippGetGroupTag(attr), IPP_TAG_PRINTER) << ippGetName(attr);
}

// Turns the table into test cases. The function at the end names them after their fixtures, so a
// single one can be picked with a filter, and a new row needs no other change.
INSTANTIATE_TEST_SUITE_P(Fixtures, PpdAttributesTest, ::testing::ValuesIn(PpdCases()),
                         [](const auto& info) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // wants them unique: a4_default.ppd becomes a4_default_ppd. Two rows
                           // with the same fixture, or with names that differ in punctuation
                           // alone, would clash.
                           std::string name = info.param.fixture;
                           // The cast matters where char is signed: isalnum is undefined for
                           // negative values other than EOF, which is what bytes above 127 would
                           // become.
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Uses the colour duplex fixture because it also yields attributes that a4_default.ppd leaves out,
// such as pages-per-minute-color and pwg-raster-document-sheet-back.
TEST(PpdAttributes, AttributesComeInTheirDocumentedOrder) {
  StringSet formats = {"image/pwg-raster", "image/urf"};
  IppPtr attrs(load_ppd_attributes(Fixture("ppd/color_duplex.ppd").c_str(), formats));
  ASSERT_NE(attrs, nullptr);
  // Alphabetical but for one place: media-supported stands before media-size-supported. Sorting
  // this list, or the loader's output, would break the test.
  const std::vector<std::string> expected = {"color-supported",
                                             "copies-default",
                                             "copies-supported",
                                             "document-password-supported",
                                             "finishing-template-supported",
                                             "finishings-col-database",
                                             "finishings-col-default",
                                             "finishings-col-ready",
                                             "finishings-col-supported",
                                             "finishings-default",
                                             "finishings-ready",
                                             "finishings-supported",
                                             "media-bottom-margin-supported",
                                             "media-col-database",
                                             "media-col-default",
                                             "media-col-ready",
                                             "media-default",
                                             "media-left-margin-supported",
                                             "media-ready",
                                             "media-right-margin-supported",
                                             "media-supported",
                                             "media-size-supported",
                                             "media-source-supported",
                                             "media-top-margin-supported",
                                             "media-type-supported",
                                             "orientation-requested-default",
                                             "orientation-requested-supported",
                                             "output-bin-default",
                                             "output-bin-supported",
                                             "overrides-supported",
                                             "page-ranges-supported",
                                             "pages-per-minute",
                                             "pages-per-minute-color",
                                             "print-color-mode-default",
                                             "print-color-mode-supported",
                                             "print-content-optimize-default",
                                             "print-content-optimize-supported",
                                             "print-quality-default",
                                             "print-quality-supported",
                                             "print-rendering-intent-default",
                                             "print-rendering-intent-supported",
                                             "printer-device-id",
                                             "printer-input-tray",
                                             "printer-make-and-model",
                                             "printer-resolution-default",
                                             "printer-resolution-supported",
                                             "printer-supply",
                                             "printer-supply-description",
                                             "pwg-raster-document-resolution-supported",
                                             "pwg-raster-document-sheet-back",
                                             "pwg-raster-document-type-supported",
                                             "sides-default",
                                             "sides-supported",
                                             "urf-supported"};
  // Compares the full list, so an attribute that is new, lost, repeated or moved fails, and a new
  // one has to be entered above in its place.
  EXPECT_EQ(NamesOf(attrs.get()), expected);
}

// The format set is both input and output: two formats go in, and the same set holds five after
// the load.
TEST(PpdAttributes, AddsPdfPostScriptAndJpegToTheFormats) {
  StringSet formats = {"image/pwg-raster", "image/urf"};
  IppPtr attrs(load_ppd_attributes(Fixture("ppd/a4_default.ppd").c_str(), formats));
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(formats, (StringSet{"application/pdf", "application/postscript", "image/jpeg",
                                "image/pwg-raster", "image/urf"}));
}

// The fixture is one that does give these attributes when the raster formats are passed in, as the
// tests above show, so their absence can be due to nothing but the formats.
TEST(PpdAttributes, WithoutRasterFormatsThereAreNoRasterAttributes) {
  StringSet formats = {"application/pdf"};
  IppPtr attrs(load_ppd_attributes(Fixture("ppd/color_duplex.ppd").c_str(), formats));
  ASSERT_NE(attrs, nullptr);
  for (const char* name : {"urf-supported", "pwg-raster-document-resolution-supported",
                           "pwg-raster-document-sheet-back", "pwg-raster-document-type-supported"})
    EXPECT_EQ(ValueOf(attrs.get(), name), kAbsent) << name;
}

// A PPD value may span lines; the text the server reports never does, since
// clients write it into files of their own (a driverless PPD among them).
TEST(PpdAttributes, TextsCarryNoControlCharacters) {
  const std::string dir = test::MakeTempDir("qp-ppd");
  // Starts from a fixture that loads and changes one entry, so the file stays valid apart from
  // what is being tested.
  std::string ppd = test::ReadFile(Fixture("ppd/a4_default.ppd"));
  const std::string nickname = "*NickName: \"Quill Test A4\"";
  // Guards the replacement below: with npos as its position, replace would throw, and the cause, a
  // changed fixture, would be harder to see.
  ASSERT_NE(ppd.find(nickname), std::string::npos);
  // The new nickname runs over three lines, and its second line looks like a PPD keyword of its
  // own. Copied as it is into another PPD file, it could be read as one. The device ID carries a
  // tab.
  ppd.replace(ppd.find(nickname), nickname.size(),
              "*NickName: \"Quill\n*cupsFilter2: x\n*%\"\n*1284DeviceId: \"MFG:Q\tx;\"");
  test::WriteFile(dir + "/lines.ppd", ppd);
  StringSet formats;
  IppPtr attrs(load_ppd_attributes((dir + "/lines.ppd").c_str(), formats));
  ASSERT_NE(attrs, nullptr);
  // Both line breaks have become single spaces and the rest of the text is kept, the asterisks and
  // the percent sign included.
  EXPECT_EQ(ValueOf(attrs.get(), "printer-make-and-model"), "Quill *cupsFilter2: x *%");
  EXPECT_EQ(ValueOf(attrs.get(), "printer-device-id"), "MFG:Q x;");
  test::RemoveTree(dir);
}

// A failed load must give three things together: a null result, exactly one line on stderr, and a
// format set left as it was.
TEST(PpdAttributes, UnreadableFileGivesNullAndOneLine) {
  struct BadFile {
    std::string path;
    std::string line;
  };
  const std::string dir = test::MakeTempDir("qp-ppd");
  test::WriteFile(dir + "/not-a.ppd", "This is not a PPD file.\n");
  const std::vector<BadFile> cases = {
      {dir + "/missing.ppd", "spoolhost: Unable to open \"" + dir +
                                 "/missing.ppd\": Unable to open PPD file on line 0.\n"},
      {dir + "/not-a.ppd", "spoolhost: Unable to open \"" + dir +
                               "/not-a.ppd\": Missing asterisk in column 1 on line 1.\n"},
  };
  for (const BadFile& bad : cases) {
    // A new set and a new capture for each file, so that neither formats nor output of the first
    // case can hide a fault in the second.
    StringSet formats;
    test::StderrCapture capture;
    IppPtr attrs(load_ppd_attributes(bad.path.c_str(), formats));
    EXPECT_EQ(attrs, nullptr);
    EXPECT_EQ(capture.Finish(), bad.line);
    // PDF, PostScript and JPEG are added on success; a failed load must not leave them behind.
    EXPECT_TRUE(formats.empty());
  }
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace quillpost
