// Our PPD-to-PWG mapping on its own.
#include "ppd_pwg_mapping.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace quillpost {
namespace {

// Opens PPD fixtures with libcups, runs map_ppd_to_pwg on them and checks the sizes, choices and
// finishings it returns, without the attribute layer on top. PpdPtr closes a file when its test
// ends, and OpenFixture reports one that does not open. The keyword generator and the helpers for
// choice lists are also called directly, with inputs that no fixture needs to supply.
struct PpdDeleter {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdDeleter>;

// Uses EXPECT because ASSERT needs a function that returns void. The pointer may thus come back
// null, and callers have to check it before use.
PpdPtr OpenFixture(const char* name) {
  PpdPtr ppd(ppdOpenFile(test::Fixture(std::string("ppd/") + name).c_str()));
  EXPECT_NE(ppd, nullptr) << name;
  return ppd;
}

// Keeps order and repeats, unlike unique_pwg_names, so the tests see the lists as they were
// mapped.
std::vector<std::string> PwgNames(const std::vector<PwgChoice>& choices) {
  std::vector<std::string> names;
  for (const PwgChoice& choice : choices) names.push_back(choice.pwg_name);
  return names;
}

TEST(PpdPwgMapping, GeneratedKeywords) {
  struct Case {
    const char* ppd;
    const char* dash_chars;
    const char* pwg;
  };
  // A dash goes before a digit after a non-digit and between a digit or small letter and a
  // capital: Tray3 gives tray-3. Characters in dash_chars turn into dashes, runs collapse and
  // outer dashes go, so "--Odd..Name--" gives odd-name with "_." but keeps its dots with "_". The
  // lower-case tray2 stays as it is. A space or a non-ASCII byte gives an empty result.
  const Case cases[] = {
      {"Tray3", "_", "tray-3"},
      {"ManualFeed", "_", "manual-feed"},
      {"FDMB01", "_", "fdmb-01"},
      {"1Tray", "_", "1-tray"},
      {"Big_Drawer", "_", "big-drawer"},
      {"Thick1(2nd)", "_", "thick-1(-2nd)"},
      {"--Odd..Name--", "_", "odd..name"},
      {"--Odd..Name--", "_.", "odd-name"},
      {"A4.FullBleed", "_.", "a-4-full-bleed"},
      {"tray2", "_", "tray2"},
      {"tray_2", "_", "tray-2"},
      {"ABC", "_", "abc"},
      {"Upper Tray", "_", ""},
      {"\xc4\xd6", "_", ""},
      {"", "_", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(generated_pwg_keyword(c.ppd, c.dash_chars), c.pwg) << c.ppd;
}

TEST(PpdPwgMapping, KnownSizesTakeTheirPwgNameAndExactDimensions) {
  PpdPtr ppd = OpenFixture("a4_default.ppd");
  ASSERT_NE(ppd, nullptr);
  PpdPwgMapping mapping = map_ppd_to_pwg(ppd.get());
  ASSERT_EQ(mapping.sizes.size(), 3u);
  const PwgSize& a4 = mapping.sizes[1];
  EXPECT_EQ(a4.pwg_name, "iso_a4_210x297mm");
  EXPECT_EQ(a4.ppd_name, "A4");
  // 595 x 842 points, converted as they are.
  EXPECT_EQ(a4.width, 20990);
  // 842 points are 29703.9 hundredths of a millimetre, rounded to the nearest.
  EXPECT_EQ(a4.length, 29704);
  EXPECT_EQ(a4.left, 635);
  EXPECT_EQ(a4.bottom, 1270);
  EXPECT_EQ(a4.right, 635);
  EXPECT_EQ(a4.top, 1270);
}

TEST(PpdPwgMapping, SizesWithOnePwgNameAreListedOnce) {
  PpdPtr ppd = OpenFixture("size_alias_default.ppd");
  ASSERT_NE(ppd, nullptr);
  PpdPwgMapping mapping = map_ppd_to_pwg(ppd.get());
  ASSERT_EQ(mapping.sizes.size(), 3u);
  EXPECT_EQ(mapping.sizes[1].ppd_name, "A4");
  // The dropped name is kept with the entry that stands for it, so a file whose default is A4Small
  // still finds its size.
  EXPECT_EQ(mapping.sizes[1].other_ppd_names, std::vector<std::string>{"A4Small"});
  EXPECT_TRUE(size_has_ppd_name(mapping.sizes[1], "A4Small"));
  EXPECT_FALSE(size_has_ppd_name(mapping.sizes[0], "A4Small"));
}

TEST(PpdPwgMapping, UnknownSizesGetACustomName) {
  PpdPtr ppd = OpenFixture("many_margins.ppd");
  ASSERT_NE(ppd, nullptr);
  PpdPwgMapping mapping = map_ppd_to_pwg(ppd.get());
  // All twelve stay; the limit of ten concerns the margin attributes, not the mapping.
  ASSERT_EQ(mapping.sizes.size(), 12u);
  EXPECT_EQ(mapping.sizes[0].pwg_name, "custom_105.83x176.39mm_105.83x176.39mm");
  EXPECT_EQ(mapping.sizes[0].width, 10583);
}

TEST(PpdPwgMapping, ChoicesMapThroughTheTableOrAGeneratedKeyword) {
  PpdPtr ppd = OpenFixture("slot_and_type.ppd");
  ASSERT_NE(ppd, nullptr);
  PpdPwgMapping mapping = map_ppd_to_pwg(ppd.get());
  EXPECT_EQ(PwgNames(mapping.sources),
            (std::vector<std::string>{"auto", "tray-2", "manual-feed", "big-drawer"}));
  EXPECT_EQ(PwgNames(mapping.types),
            (std::vector<std::string>{"stationery", "photographic-glossy"}));
  EXPECT_EQ(PwgNames(mapping.bins), (std::vector<std::string>{"upper", "face-up", "mailbox-3"}));
  EXPECT_STREQ(find_pwg_choice(mapping.sources, "ManualFeed"), "manual-feed");
  // Shows the table at work: a generated keyword would be just "glossy".
  EXPECT_STREQ(find_pwg_choice(mapping.types, "Glossy"), "photographic-glossy");
  EXPECT_EQ(find_pwg_choice(mapping.sources, "NoSuchSlot"), nullptr);
  EXPECT_EQ(find_pwg_choice(mapping.sources, nullptr), nullptr);
  EXPECT_FALSE(mapping.two_sided);
}

TEST(PpdPwgMapping, RepeatedKeywordsAreListedOnce) {
  std::vector<PwgChoice> choices = {
      {"auto", "Auto"}, {"auto", "AutoSelect"}, {"main", "Main"}, {"auto", "Default"}};
  // The first appearance sets the order. Repeats are dropped from this list alone, so AutoSelect
  // can still be looked up below.
  EXPECT_EQ(unique_pwg_names(choices), (std::vector<std::string>{"auto", "main"}));
  EXPECT_STREQ(find_pwg_choice(choices, "AutoSelect"), "auto");
}

TEST(PpdPwgMapping, TwoSidedFinishingsAndTemplates) {
  PpdPtr duplex = OpenFixture("color_duplex.ppd");
  ASSERT_NE(duplex, nullptr);
  EXPECT_TRUE(map_ppd_to_pwg(duplex.get()).two_sided);

  PpdPtr finishing = OpenFixture("finishings.ppd");
  ASSERT_NE(finishing, nullptr);
  PpdPwgMapping mapping = map_ppd_to_pwg(finishing.get());
  // Highest first; repeats, "none" and a value that is no number are left
  // out.
  EXPECT_EQ(mapping.finishings, (std::vector<int>{5, 4}));
  // Templates keep their own order, unlike the numbers above, and "none" is absent here although
  // finishing-template-supported lists it first.
  EXPECT_EQ(mapping.finishing_templates, (std::vector<std::string>{"staple", "punch"}));
}

}  // namespace
}  // namespace quillpost
