// The one markup escaper, in both of its forms.
#include "markup_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace quillpost {
namespace {

struct EscapeCase {
  const char* title;
  std::string text;
  std::string as_text;
  std::string as_xml;
};

// gtest finds this overload by argument-dependent lookup and prints the title for a case, not the
// struct's raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.title; }

// Titles become test names, so they must be unique and purely alphanumeric. The last case passes
// its length, 3 + 2 + 1 + 1 = 7 bytes, because a bare literal would end at the NUL.
const EscapeCase kCases[] = {
    {"Plain", "Office Printer 2", "Office Printer 2", "Office Printer 2"},
    {"Empty", "", "", ""},
    {"Specials", "a<b&c>\"d'", "a&lt;b&amp;c>\"d'", "a&lt;b&amp;c&gt;\"d'"},
    {"CdataEnd", "]]>", "]]>", "]]&gt;"},
    {"AlreadyEscaped", "&amp;", "&amp;amp;", "&amp;amp;"},
    {"Utf8AndNul", std::string("caf\xc3\xa9\0x", 7), std::string("caf\xc3\xa9\0x", 7),
     std::string("caf\xc3\xa9\0x", 7)},
};

class MarkupEscapeTable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(MarkupEscapeTable, EscapesWhatEachFormNeeds) {
  const EscapeCase& c = GetParam();
  // Starting with text already in place makes an implementation that overwrites `out` fail.
  std::string text = "keep:", xml = "keep:";
  AppendMarkupEscaped(text, c.text, MarkupEscape::kText);
  AppendMarkupEscaped(xml, c.text, MarkupEscape::kXml);
  EXPECT_EQ(text, "keep:" + c.as_text) << "appends, and escapes as the pages do";
  EXPECT_EQ(xml, "keep:" + c.as_xml);
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkupEscapeTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace quillpost
