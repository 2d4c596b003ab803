// The one UTF-8 decoder: what the helper's output check and the server's
// status-line cleaning both rest on.
#include "utf8.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace quillpost {
namespace {

// `valid` judges all the bytes, the other two expectations just the sequence at the start:
// "ok\xC3" is invalid as a whole yet starts with a good one-byte 'o'.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  size_t first_length;  // of the sequence at the start; 0 when none
  uint32_t first_code_point;
};

// Limits are tested from both sides: F4 8F BF BF is U+10FFFF, the last code point, while F4 90 80
// 80 would be 0x110000. Likewise E0 A0 80 is 0x800, the lowest value needing three bytes, and E0
// 80 AF would be 0x2F, which fits in one.
const Utf8Case kCases[] = {
    {"empty", "", true, 0, 0},
    {"ascii", "lpadmin: ok\n", true, 1, 'l'},
    {"nul is a character", std::string("a\0b", 3), true, 1, 'a'},
    {"two bytes", "\xC3\xA9t\xC3\xA9", true, 2, 0xE9},
    {"three bytes", "\xE2\x82\xAC", true, 3, 0x20AC},
    {"replacement character", "\xEF\xBF\xBD", true, 3, 0xFFFD},
    {"four bytes", "\xF0\x9F\x96\xA8", true, 4, 0x1F5A8},
    {"highest code point", "\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
    {"lowest three-byte", "\xE0\xA0\x80", true, 3, 0x800},
    {"last before surrogates", "\xED\x9F\xBF", true, 3, 0xD7FF},
    {"lone continuation", "\x80", false, 0, 0},
    {"overlong two bytes C0", "\xC0\xAF", false, 0, 0},
    {"overlong two bytes C1", "\xC1\xBF", false, 0, 0},
    {"overlong three bytes", "\xE0\x80\xAF", false, 0, 0},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, 0, 0},
    {"surrogate", "\xED\xA0\x80", false, 0, 0},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0, 0},
    {"lead F5", "\xF5\x80\x80\x80", false, 0, 0},
    {"lead FF", "\xFF", false, 0, 0},
    {"cut short", "\xE2\x82", false, 0, 0},
    {"bad continuation", "\xE2\x28\xA1", false, 0, 0},
    {"bad after good", "ok\xC3", false, 1, 'o'},
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, DecodesByTheStandardsRules) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
  // Lies above U+10FFFF, so no valid sequence yields it and a decoder that forgets to store its
  // result fails the comparison below.
  uint32_t code_point = 0xDEADBEEF;
  EXPECT_EQ(Utf8SequenceLength(c.bytes, &code_point), c.first_length);
  // A rejected sequence has no code point to compare.
  if (c.first_length > 0) {
    EXPECT_EQ(code_point, c.first_code_point);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Test, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Utf8Case>& info) {
                           // gtest names may hold letters, digits and underscores, so "above
                           // U+10FFFF" turns into "above_U_10FFFF". Case names must still differ
                           // after this replacement.
                           std::string name;
                           for (char c : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace quillpost
