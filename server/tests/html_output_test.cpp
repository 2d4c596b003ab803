// The page formatter: every conversion rule, the escaping of text, and the
// format check that guards the conversions it passes on to the C library.
#include "html_output.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "format_check.h"

namespace quillpost {
namespace {

// Formats through html_vformat, which the compiler does not check, so the
// odd formats below reach the formatter exactly as written.
std::string Format(const char* format, ...) {
  std::string out;
  va_list ap;
  va_start(ap, format);
  // The formatter takes its arguments from this list as it meets conversions, so a conversion it
  // misreads would shift all later arguments.
  html_vformat(out, format, ap);
  va_end(ap);
  return out;
}

std::string Escape(const char* text, size_t length) {
  std::string out;
  html_escape_into(out, text, length);
  return out;
}

// The result is computed while the table is being built, so every row has been formatted before
// the first comparison.
struct Case {
  const char* title;
  std::string got;
  std::string want;
};

TEST(HtmlFormat, NumbersFlagsWidthsAndSizes) {
  // Some results follow from the argument's size: 70000 cut to a short is 70000 - 65536 = 4464,
  // and -1 read as unsigned is 4294967295. A negative star width acts as the minus flag, so -4
  // pads 42 on the right to four places. The long double row passes a plain double and loses its
  // width as well.
  const Case cases[] = {
      {"plain text", Format("a <b> & c"), "a <b> & c"},
      {"percent", Format("100%%"), "100%"},
      {"int", Format("%d", 42), "42"},
      {"i", Format("%i", -7), "-7"},
      {"width", Format("%5d|", 42), "   42|"},
      {"minus flag", Format("%-5d|", 42), "42   |"},
      {"plus flag", Format("%+d", 7), "+7"},
      {"space flag", Format("% d", 7), " 7"},
      {"hash flag hex", Format("%#x", 255), "0xff"},
      {"hash flag octal", Format("%#o", 8), "010"},
      {"quote flag in C locale", Format("%'d", 1234567), "1234567"},
      {"zero padding is a width", Format("%05d", 42), "00042"},
      {"precision", Format("%.3d", 7), "007"},
      {"star width", Format("%*d|", 6, 42), "    42|"},
      {"negative star width", Format("%*d|", -4, 42), "42  |"},
      {"star precision", Format("%.*d", 4, 7), "0007"},
      {"width and precision", Format("%6.3d|", 7), "   007|"},
      {"upper hex", Format("%X", 0xBEEF), "BEEF"},
      {"unsigned", Format("%u", -1), "4294967295"},
      {"binary", Format("%b", 5), "101"},
      {"short", Format("%hd", 70000), "4464"},
      {"long", Format("%ld", 1234567890123L), "1234567890123"},
      {"long long", Format("%lld", LLONG_MIN), "-9223372036854775808"},
      {"L is long long", Format("%Lx", 0x123456789abLL), "123456789ab"},
      {"g", Format("%g", 0.5), "0.5"},
      {"f with precision", Format("%.2f", 3.14159), "3.14"},
      {"f with width", Format("%8.3f|", 3.14159), "   3.142|"},
      {"e", Format("%e", 1234.5), "1.234500e+03"},
      {"E", Format("%E", 1234.5), "1.234500E+03"},
      {"G", Format("%G", 1e-10), "1E-10"},
      {"long double size falls back to %g", Format("%10Lf|", 2.5), "2.5|"},
      {"several", Format("<td>%d</td><td>%s</td>", 3, "a&b"), "<td>3</td><td>a&amp;b</td>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.title;

  char pointer[64];
  int anything = 0;
  // The text of a pointer is left to the C library, so the expected value is made with snprintf
  // instead of being written out.
  snprintf(pointer, sizeof(pointer), "%p", static_cast<void*>(&anything));
  EXPECT_EQ(Format("%p", static_cast<void*>(&anything)), pointer);
}

TEST(HtmlFormat, TextIsEscaped) {
  // Only '<' and '&' are replaced, and an existing "&amp;" is escaped again. A width on %c counts
  // bytes of the source before escaping: three bytes of "a<bcd" are "a<b", which become "a&lt;b".
  const Case cases[] = {
      {"s", Format("%s", "<b>&amp;\"'>"), "&lt;b>&amp;amp;\"'>"},
      {"null s", Format("[%s]", static_cast<const char*>(nullptr)), "[(null)]"},
      {"s ignores width", Format("%10s|", "ab"), "ab|"},
      {"c", Format("%c%c%c", '<', '&', '>'), "&lt;&amp;>"},
      {"c width 1", Format("%1c", 'x'), "x"},
      {"wide c takes that many bytes of text", Format("%3c|", "a<bcd"), "a&lt;b|"},
      {"wide c stops at the end of the text", Format("%5c|", "ab"), "ab|"},
      {"star c", Format("%*c|", 2, "xyz"), "xy|"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.title;
}

TEST(HtmlFormat, WideCutShortAndUnknownConversions) {
  // This makes a conversion of 153 characters, all of it valid, whose width is still only 5.
  std::string long_conversion = "%" + std::string(150, '0') + "5d";
  // The trailing conversion in the wide rows shows that a dropped conversion still consumes its
  // argument, at the right size; otherwise the next one would print the wrong value.
  const Case cases[] = {
      // A conversion this wide is dropped, but later conversions still get
      // their own arguments.
      {"too wide int", Format("%2000d|%s", 5, "x"), "|x"},
      {"too wide at the limit", Format("%1023d|%d", 1, 2), "|2"},
      {"too wide star", Format("%*d|%d", 5000, 1, 2), "|2"},
      {"too wide double", Format("%1500f|%d", 1.5, 3), "|3"},
      {"too wide long long", Format("%1500lld|%d", 1LL, 3), "|3"},
      {"too wide pointer", Format("%1500p|%d", static_cast<void*>(nullptr), 3), "|3"},
      // The conversion text holds 100 bytes; the cut conversion is refused
      // and the plain one used.
      {"conversion longer than its buffer", Format(long_conversion.c_str(), 7), "7"},
      {"ends after size", Format("abc%l", 1), "abc"},
      {"ends after ll", Format("abc%ll"), "abc"},
      {"ends after width", Format("a%5"), "a"},
      {"ends after percent", Format("x%"), "x"},
      {"unknown type writes nothing", Format("a%yb"), "ab"},
      {"%n is never passed on", Format("a%nb"), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.title;

  // The widest conversion still accepted, one below the dropped 1023: 1021 spaces, the digit at
  // index 1021 and the bar make 1023 characters.
  std::string wide_width = Format("%1022d|", 1);
  EXPECT_EQ(wide_width.size(), 1023u);
  EXPECT_EQ(wide_width.substr(1021), "1|");
  // A large precision is cut, not dropped like a large width; 1023 characters remain because the
  // buffer's last byte holds the NUL.
  EXPECT_EQ(Format("%.2000d", 1).size(), 1023u) << "numbers are cut at the 1024-byte buffer";
}

TEST(HtmlEscape, LengthAndEnd) {
  // A length of 0 means the whole text up to its NUL, not an empty piece.
  EXPECT_EQ(Escape("a<b&c>\"", 0), "a&lt;b&amp;c>\"");
  EXPECT_EQ(Escape("a<b&c", 3), "a&lt;b");
  // The NUL at index 2 ends the text even though the length allows five bytes.
  EXPECT_EQ(Escape("ab\0cd", 5), "ab");
  EXPECT_EQ(Escape("", 0), "");
}

TEST(FormatCheck, AcceptsOnlyMatchingArguments) {
  struct Check {
    const char* format;
    const char* expected;
    bool accepted;
  };
  // A format passes when it takes exactly one argument of the expected kind and size, whatever its
  // flags, width or surrounding text. So "%x" suits "%d", and "%f" suits "%g", but "%*d" takes a
  // second int and "%%d" takes none.
  const Check checks[] = {
      {"%d", "%d", true},      {"%-+5.3x", "%d", true}, {"%05d", "%d", true},
      {"%hd", "%d", true},     {"%'d", "%d", true},     {"level=%d;name=x", "%d", true},
      {"%ld", "%d", false},    {"%s", "%d", false},     {"%d%d", "%d", false},
      {"%%d", "%d", false},    {"%*d", "%d", false},    {"%1$d", "%d", false},
      {"%n", "%d", false},     {"%", "%d", false},      {"%5", "%d", false},
      {"%00000", "%d", false}, {"plain", "%d", false},  {"%f", "%g", true},
      {"%.3E", "%g", true},    {"%Lg", "%g", false},    {"%lld", "%lld", true},
      {"%Ld", "%lld", true},   {"%ld", "%lld", false},  {"%20p", "%p", true},
      {"%lp", "%p", false},    {"%p", "%d", false},
  };
  // Comparing C strings this way compares addresses, so the check must return one of its own two
  // arguments, not a copy.
  for (const Check& c : checks)
    EXPECT_EQ(format_check(c.format, c.expected), c.accepted ? c.format : c.expected)
        << c.format << " against " << c.expected;
  // A null format falls back to the expected one; the text is compared here because two equal
  // literals need not share an address.
  EXPECT_STREQ(format_check(nullptr, "%d"), "%d");
}

}  // namespace
}  // namespace quillpost
