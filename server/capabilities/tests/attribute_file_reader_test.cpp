// Our attribute-file reader: fixture files and short texts, each with the
// attributes it must give and the messages it must report.
#include "attribute_file_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "attribute_file_callbacks.h"
#include "process.h"
#include "test_helpers.h"

namespace quillpost {
namespace {

using test::Fixture;
using test::ValueOf;

// What ValueOf must give for an attribute that is not in the set. It differs from "", which is a
// real value: the octetString "<>" is present and empty.
constexpr const char* kAbsent = "<absent>";

// Records what the hooks see instead of printing it.
struct Recorder {
  // Errors and unknown directives go into one list, so a comparison also checks the order in which
  // they were reported.
  std::vector<std::string> messages;
};

// Returning 1 lets the reader go on after the error, which the cases with several messages rely
// on; 0 would end the parse with null.
int RecordError(AttributeFile&, void* user_data, const char* message) {
  static_cast<Recorder*>(user_data)->messages.push_back(message);
  return 1;
}

int RecordToken(AttributeFile& file, AttributeFileVars&, void* user_data, const char* token) {
  if (!token) {
    file.set_attrs(ippNew());
    file.set_group(IPP_TAG_PRINTER);
    return 1;
  }
  static_cast<Recorder*>(user_data)->messages.push_back("token " + std::string(token) +
                                                        " on line " + std::to_string(file.line()));
  return 1;
}

// Uses the real attribute filter, so the drop list is tested through the reader, but recording
// hooks for the rest. Each parse gets fresh variables because a DEFINE in the file stays in them
// afterwards.
AttributeFileVars MakeVars() {
  AttributeFileVars vars(capfile_attr_cb, RecordError, RecordToken);
  vars.set("SERVERNAME", "printhost.example.com");
  vars.set("SERVERPORT", "8631");
  return vars;
}

// Replaces every occurrence. The search resumes behind the inserted text, so a replacement that
// contains the searched text is not expanded again. The searched text must not be empty, as an
// empty one is found at every position and the loop would not end.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

struct FileCase {
  const char* fixture;
  // Attribute names with their values as ValueOf prints them, or kAbsent for one that must be
  // missing. Attributes of the file that are not listed here go unchecked.
  std::vector<std::pair<const char*, std::string>> expected;
  // The complete list in the order reported; an empty list means the file must be read without any
  // message.
  std::vector<std::string> messages;  // "{file}" and "{dir}" stand for the fixture's path
};

const std::vector<FileCase>& FileCases() {
  static const std::vector<FileCase> cases = {
      {"every_syntax.attrs",
       {{"pages-per-minute", "20"},
        {"color-supported", "true"},
        {"finishings-supported", "none,staple,punch"},
        {"sides-supported", "one-sided,two-sided-long-edge,two-sided-short-edge"},
        {"printer-contact-name", "Print Room"},
        {"printer-make-and-model", "Quill \\\"Test\\\" Printer"},
        {"printer-contact-uri", "mailto:print@example.com"},
        {"reference-schemes-extra", "http"},
        {"charset-extra", "utf-8"},
        {"language-extra", "en-us"},
        {"document-format-extra", "application/pdf"},
        {"printer-input-tray", "type=other;name=main"},
        {"printer-firmware-version", "\\001\\002\\377"},
        {"printer-firmware-date", "2024-02-29T13:45:06+0130"},
        {"printer-resolution-supported", "300dpi,300x600dpi,118dpcm"},
        {"copies-supported", "1-999"},
        {"printer-location-extra", "Room 2[en]"},
        {"printer-geo-location-extra", "no-value"},
        {"media-col-default",
         "{media-size={x-dimension=21000 y-dimension=29700} media-source=main}"},
        {"finishings-col-database", "{finishing-template=none},{finishing-template=staple}"}},
       {}},
      {"variables.attrs",
       {{"printer-uri-extra", "ipp://printhost.example.com:8631/ipp/print"},
        {"media-source-supported", "main,face-up"},
        {"printer-info-extra", "costs $5 in Oslo"},
        {"printer-unset-extra", "\\[]"}},
       {}},
      // INCLUDE is relative to the including file, nested includes to theirs.
      {"include_main.attrs",
       {{"pages-per-minute", "12"},
        {"sides-supported", "one-sided"},
        {"color-supported", "false"},
        {"pages-per-minute-color", "6"}},
       {}},
      {"include_self.attrs",
       {{"pages-per-minute", "7"}, {"color-supported", "true"}},
       {"INCLUDE of \"{dir}/include_self.attrs\" would include it again on line 2 of "
        "\"{file}\"."}},
      {"include_missing.attrs",
       {{"pages-per-minute", "9"}},
       {"Unable to include \"{dir}/no-such-file.attrs\": No such file or directory on line 1 of "
        "\"{file}\"."}},
      // The server's own attributes are dropped; the others stay.
      {"dropped_names.attrs",
       {{"printer-state", kAbsent},
        {"printer-uri-supported", kAbsent},
        {"operations-supported", kAbsent},
        {"compression-supported", "none"},
        {"copies-supported", "1-99"},
        {"printer-name", "File Printer"}},
       {}},
      {"unknown_directive.attrs",
       {{"pages-per-minute", "15"}, {"sides-supported", "one-sided"}},
       {"token FILE-ID on line 3", "token BOGUS-DIRECTIVE on line 4"}},
      {"syntax_errors.attrs",
       {{"pages-per-minute", kAbsent},
        {"color-supported", kAbsent},
        {"copies-supported", kAbsent},
        {"media-supported", "iso_a4_210x297mm"},
        {"media-col-default", kAbsent},
        {"Bad^Name", kAbsent},
        {"printer-resolution-default", kAbsent},
        {"pages-per-minute-color", "5"},
        {"print-color-mode-supported", kAbsent}},
       {"Bad integer value \"twenty\" for \"pages-per-minute\" on line 1 of \"{file}\".",
        "Bad value tag \"bogus-tag\" on line 2 of \"{file}\".",
        "Bad boolean value \"maybe\" for \"color-supported\" on line 3 of \"{file}\".",
        "Bad rangeOfInteger value \"99-1\" for \"copies-supported\" on line 4 of \"{file}\".",
        "Unexpected \"OOPS\" in the value of \"media-col-default\" on line 6 of \"{file}\".",
        "Repeated attribute \"media-supported\" ignored on line 7 of \"{file}\".",
        "\"Bad^Name\": Bad attribute name - invalid character (RFC 8011 section 5.1.4) on line 8 "
        "of \"{file}\".",
        "Bad resolution value \"0dpi\" for \"printer-resolution-default\" on line 9 of "
        "\"{file}\".",
        "Missing value for \"print-color-mode-supported\" on line 11 of \"{file}\"."}},
      {"groups.attrs",
       {{"pages-per-minute", "1"}, {"copies", "2"}, {"pages-per-minute-color", "3"}},
       {"Bad group tag \"bogus\" on line 5 of \"{file}\"."}},
      {"unterminated.attrs",
       {{"pages-per-minute", "4"}, {"printer-make-and-model", kAbsent}},
       {"Missing closing quote on line 2 of \"{file}\"."}},
  };
  return cases;
}

// GoogleTest finds this by the parameter's type and uses it to describe a failing case. Without it
// the struct would be shown as raw bytes, so it has to stay in the same namespace as FileCase.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.fixture; }

class AttributeFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(AttributeFileTest, GivesTheExpectedAttributesAndMessages) {
  const FileCase& c = GetParam();
  const std::string path = Fixture(std::string("attrs/") + c.fixture);
  // Messages about an INCLUDE quote the included file's path, which is built from the directory of
  // the including file; "{dir}" in the table stands for that part.
  const std::string dir = path.substr(0, path.rfind('/'));
  // Put into the environment before the parse because variables are expanded while the file is
  // read. variables.attrs expects "Oslo" in the value of "printer-info-extra".
  setenv("QP_ATTRS_TEST_CITY", "Oslo", 1);
  AttributeFileVars vars = MakeVars();
  Recorder recorder;
  IppPtr attrs(parse_attribute_file(path.c_str(), vars, &recorder));
  ASSERT_NE(attrs, nullptr);
  for (const auto& [name, value] : c.expected) EXPECT_EQ(ValueOf(attrs.get(), name), value) << name;
  std::vector<std::string> expected;
  // The table cannot hold real paths, as these depend on where the fixtures lie, so the
  // placeholders are filled in here.
  for (const std::string& m : c.messages)
    expected.push_back(Replace(Replace(m, "{file}", path), "{dir}", dir));
  // Comparing whole lists makes an unexpected extra message a failure too.
  EXPECT_EQ(recorder.messages, expected);
  // Whatever the faults in the file, the attributes that remain must be valid IPP, with no
  // half-read one left in the set.
  EXPECT_TRUE(ippValidateAttributes(attrs.get()));
}

// GoogleTest accepts only letters, digits and underscores in these names, so "groups.attrs"
// becomes "groups_attrs". Names must also be unique: two fixtures that differ in punctuation alone
// would clash.
INSTANTIATE_TEST_SUITE_P(Fixtures, AttributeFileTest, ::testing::ValuesIn(FileCases()),
                         [](const auto& info) {
                           std::string name = info.param.fixture;
                           // The cast below is needed because isalnum is undefined for negative
                           // values, which a plain char can hold.
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Values alone do not show the group an attribute was filed under, so the parameterized test would
// miss a GROUP directive without effect.
TEST(AttributeFile, GroupsAreKept) {
  AttributeFileVars vars = MakeVars();
  Recorder recorder;
  IppPtr attrs(parse_attribute_file(Fixture("attrs/groups.attrs").c_str(), vars, &recorder));
  ASSERT_NE(attrs, nullptr);
  // IPP_TAG_ZERO matches an attribute of any value type, so the lookup depends on the name alone.
  EXPECT_EQ(ippGetGroupTag(ippFindAttribute(attrs.get(), "pages-per-minute", IPP_TAG_ZERO)),
            IPP_TAG_PRINTER);
  EXPECT_EQ(ippGetGroupTag(ippFindAttribute(attrs.get(), "copies", IPP_TAG_ZERO)), IPP_TAG_JOB);
  // A bad GROUP leaves the group as it was.
  EXPECT_EQ(ippGetGroupTag(ippFindAttribute(attrs.get(), "pages-per-minute-color", IPP_TAG_ZERO)),
            IPP_TAG_JOB);
}

// Short texts: the value one attribute "a" gets, or the one message.
struct TextCase {
  // Parsed as it stands, with no file behind it. Line numbers in the messages count from the start
  // of this text.
  const char* text;
  std::string value;    // of "a", or kAbsent
  // One text reports at most one message. A text that should give several belongs in a test of its
  // own.
  std::string message;  // "" for none; "{file}" is "t.attrs"
};

// Many cases sit at an edge. 2147483647 is the largest integer and one more is refused. "-5-10" is
// the range from -5 to 10, its first dash being a sign. "x,,y" leaves the attribute out altogether
// instead of keeping "x". DEFINE-DEFAULT does not replace a variable already set, so X stays 1.
// The byte order mark is a string literal of its own because the "A" of "ATTR" would otherwise be
// read as another hex digit of the last escape.
const std::vector<TextCase>& TextCases() {
  static const std::vector<TextCase> cases = {
      {"ATTR integer a -5", "-5", ""},
      {"ATTR integer a 2147483647", "2147483647", ""},
      {"ATTR integer a 2147483648", kAbsent,
       "Bad integer value \"2147483648\" for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR integer a 12abc", kAbsent,
       "Bad integer value \"12abc\" for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR integer a 1 # a comment\n", "1", ""},
      {"attr integer a 1", "1", ""},
      {"\xEF\xBB\xBF"
       "ATTR integer a 1\r\n",
       "1", ""},
      {"ATTR enum orientation-requested-supported landscape\nATTR integer a 0", "0", ""},
      {"ATTR enum a not-an-enum", kAbsent,
       "Bad enum value \"not-an-enum\" for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR rangeOfInteger a -5-10", "-5-10", ""},
      {"ATTR rangeOfInteger a 5", kAbsent,
       "Bad rangeOfInteger value \"5\" for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR boolean a FALSE", "false", ""},
      {"ATTR dateTime a 2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z", ""},
      {"ATTR dateTime a 2024-13-02T03:04:05Z", kAbsent,
       "Bad dateTime value \"2024-13-02T03:04:05Z\" for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR dateTime a 2024", kAbsent,
       "Bad dateTime value \"2024\" for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR octetString a <abc>", kAbsent,
       "Bad octetString value \"<abc>\" for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR octetString a <>", "", ""},
      {"ATTR resolution a 600x-1dpi", kAbsent,
       "Bad resolution value \"600x-1dpi\" for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR text a 'single \\'quoted\\''", "single 'quoted'", ""},
      // Clients write these texts into files of their own; a line break
      // would start a line there.
      {"ATTR text a \"line\\none\"", kAbsent,
       "\"a\": Bad value - control characters are not allowed on line 1 of \"t.attrs\"."},
      {"ATTR collection a { MEMBER name b \"x\\ty\" }", kAbsent,
       "\"a\": Bad value - control characters are not allowed on line 1 of \"t.attrs\"."},
      {"ATTR keyword a \"x\\ry\"", kAbsent,
       "\"a\": Bad value - control characters are not allowed on line 1 of \"t.attrs\"."},
      {"ATTR text a \"\xff\xfe\"", kAbsent,
       "\"a\": Bad text value \"\xff\xfe\" - bad control character (PWG 5100.14 section 8.3) on "
       "line 1 of \"t.attrs\"."},
      {"ATTR keyword a x,,y", kAbsent, "Missing value for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR keyword a x,", kAbsent, "Missing value for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR keyword a", kAbsent, "Missing value for \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR", kAbsent, "Missing value tag after ATTR on line 1 of \"t.attrs\"."},
      {"ATTR keyword", kAbsent, "Missing attribute name after ATTR on line 1 of \"t.attrs\"."},
      {"ATTR unknown a", "unknown", ""},
      {"ATTR delete-attribute a", "delete-attribute", ""},
      {"ATTR memberAttrName a b", kAbsent,
       "Bad value tag \"memberAttrName\" on line 1 of \"t.attrs\"."},
      {"ATTR collection a x", kAbsent,
       "Missing \"{\" before the value of \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR collection a { MEMBER integer x 1", kAbsent,
       "Missing \"}\" after the value of \"a\" on line 1 of \"t.attrs\"."},
      {"ATTR collection a { MEMBER integer x 1 MEMBER integer x 2 }", kAbsent,
       "Bad or repeated member name \"x\" on line 1 of \"t.attrs\"."},
      {"ATTR collection a { }", "{}", ""},
      // After a fault the rest of the line, open collections included, is
      // skipped and the next line is read.
      {"ATTR collection b { MEMBER bogus x 1 MEMBER collection y { MEMBER integer z 1 } }\n"
       "ATTR integer a 3",
       "3", "Bad value tag \"bogus\" on line 1 of \"t.attrs\"."},
      {"ATTR integer b nope 1 2 3\nATTR integer a 4", "4",
       "Bad integer value \"nope\" for \"b\" on line 1 of \"t.attrs\"."},
      {"DEFINE X \"two words\"\nATTR text a $X", "two words", ""},
      {"DEFINE X 1\nDEFINE-DEFAULT X 2\nATTR integer a ${X}", "1", ""},
      {"ATTR text a $", "$", ""},
      {"ATTR text a ${unclosed", "${unclosed", ""},
      {"ATTR text a $ENV[QP_ATTRS_TEST_UNSET]x", "x", ""},
      {"DEFINE", kAbsent, "Missing variable name after DEFINE on line 1 of \"t.attrs\"."},
      {"DEFINE X", kAbsent, "Missing value after DEFINE X on line 1 of \"t.attrs\"."},
      {"INCLUDE", kAbsent, "Missing file name after INCLUDE on line 1 of \"t.attrs\"."},
      {"GROUP", kAbsent, "Missing group tag after GROUP on line 1 of \"t.attrs\"."},
      {"GROUP integer", kAbsent, "Bad group tag \"integer\" on line 1 of \"t.attrs\"."},
      {"ATTR text a \"abc", kAbsent, "Missing closing quote on line 1 of \"t.attrs\"."},
      {"ATTR text a x\n}\n", "x", "token } on line 2"},
  };
  return cases;
}

// PrintToString escapes line breaks and raw bytes, so a failing text can be read in the test
// output.
void PrintTo(const TextCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class AttributeTextTest : public ::testing::TestWithParam<TextCase> {};

// Checks value and message together: a text with a fault must report it and also leave "a" in the
// stated condition, mostly absent.
TEST_P(AttributeTextTest, GivesTheValueOrTheMessage) {
  const TextCase& c = GetParam();
  AttributeFileVars vars = MakeVars();
  Recorder recorder;
  // "t.attrs" is just the name that messages quote.
  IppPtr attrs(parse_attribute_text(c.text, "t.attrs", vars, &recorder));
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(ValueOf(attrs.get(), "a"), c.value) << c.text;
  std::vector<std::string> expected;
  if (!c.message.empty()) expected.push_back(c.message);
  EXPECT_EQ(recorder.messages, expected) << c.text;
}

// The texts hold blanks and symbols that test names may not have, so cases are numbered. A case
// put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Texts, AttributeTextTest, ::testing::ValuesIn(TextCases()),
                         [](const auto& info) { return "Text" + std::to_string(info.index); });

// Nesting has a limit, so a file cannot drive the reader arbitrarily deep. Here "a" holds 40
// collections "m", one inside the other, which makes 41 levels with balanced braces, so depth is
// the only fault.
TEST(AttributeFile, DeepCollectionsAreRefusedWithoutHarm) {
  std::string text = "ATTR collection a ";
  for (int i = 0; i < 40; i++) text += "{ MEMBER collection m ";
  text += "{ }";
  for (int i = 0; i < 40; i++) text += " }";
  text += "\nATTR integer b 1\n";
  AttributeFileVars vars = MakeVars();
  Recorder recorder;
  IppPtr attrs(parse_attribute_text(text, "t.attrs", vars, &recorder));
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(ValueOf(attrs.get(), "a"), kAbsent);
  // The line after the refused one must still be read, which means the reader skipped the many
  // closing braces instead of taking them for directives.
  EXPECT_EQ(ValueOf(attrs.get(), "b"), "1");
  // One message for the whole line, not one for each open level. ASSERT is used because the next
  // check reads the first element.
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0],
            "Collections nested too deeply in \"m\" on line 1 of \"t.attrs\".");
}

TEST(AttributeFile, ExpansionCannotGrowWithoutBound) {
  std::string text = "DEFINE X 0123456789abcdef\n";
  for (int i = 0; i < 20; i++) text += "DEFINE X $X$X\n";
  text += "ATTR integer a 1\n";
  AttributeFileVars vars = MakeVars();
  Recorder recorder;
  IppPtr attrs(parse_attribute_text(text, "t.attrs", vars, &recorder));
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(ValueOf(attrs.get(), "a"), "1");
  // Later DEFINE lines may report the same fault, so only the first message is compared and the
  // count is left open.
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_EQ(recorder.messages[0],
            "Value too long after variable expansion on line 13 of \"t.attrs\".");
  // A refused DEFINE must not leave an oversized value behind in the variables.
  EXPECT_LE(vars.get("X")->size(), 65535u);
}

TEST(AttributeFile, IncludeDepthIsBounded) {
  // A chain of distinct files deeper than the limit.
  const std::string dir = test::MakeTempDir("qp-include");
  // Writes f0 up to two files past the first one that must be refused. Each sets an attribute with
  // its own number before it includes the next, so the attributes present afterwards show how far
  // the reader got. All names differ, so the check against a file including itself cannot end the
  // chain.
  for (int i = 0; i <= kMaxIncludeDepth + 2; i++)
    test::WriteFile(dir + "/f" + std::to_string(i) + ".attrs",
                    "ATTR integer a" + std::to_string(i) + " " + std::to_string(i) + "\nINCLUDE f" +
                        std::to_string(i + 1) + ".attrs\n");
  AttributeFileVars vars = MakeVars();
  Recorder recorder;
  IppPtr attrs(parse_attribute_file((dir + "/f0.attrs").c_str(), vars, &recorder));
  ASSERT_NE(attrs, nullptr);
  // f0 is at depth 0, so the file numbered kMaxIncludeDepth is the last one read and the next must
  // leave no trace.
  EXPECT_EQ(ValueOf(attrs.get(), ("a" + std::to_string(kMaxIncludeDepth)).c_str()),
            std::to_string(kMaxIncludeDepth));
  EXPECT_EQ(ValueOf(attrs.get(), ("a" + std::to_string(kMaxIncludeDepth + 1)).c_str()), kAbsent);
  // Exactly one message: the refusal is reported once, and the enclosing files are finished
  // without further faults. It also shows that the missing file at the chain's end was never
  // reached.
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_NE(recorder.messages[0].find("nested too deeply"), std::string::npos);
  test::RemoveTree(dir);
}

// A hook that returns 0 ends the parse, and the caller gets null instead of the attributes read so
// far.
TEST(AttributeFile, HooksMayStopTheReader) {
  auto stop_on_error = [](AttributeFile&, void*, const char*) { return 0; };
  AttributeFileVars vars(nullptr, stop_on_error, nullptr);
  EXPECT_EQ(parse_attribute_text("ATTR integer a x\nATTR integer b 1", "t.attrs", vars, nullptr),
            nullptr);

  // Accepts the opening null token, since refusing that one would stop the parse before the first
  // directive, and refuses any directive the reader does not know.
  auto stop_on_token = [](AttributeFile&, AttributeFileVars&, void*, const char* token) {
    return token ? 0 : 1;
  };
  AttributeFileVars vars2(nullptr, nullptr, stop_on_token);
  EXPECT_EQ(parse_attribute_text("FOO\nATTR integer b 1", "t.attrs", vars2, nullptr), nullptr);
  // The same variables serve again after a stopped parse. The token hook here never makes a set,
  // yet a text without unknown directives still yields one, and with no filter hook "b" is kept.
  IppPtr fine(parse_attribute_text("ATTR integer b 1", "t.attrs", vars2, nullptr));
  ASSERT_NE(fine, nullptr);
  EXPECT_EQ(ValueOf(fine.get(), "b"), "1");
}

// On POSIX systems a directory can be opened for reading, so a failed open would not catch it; it
// needs a check and a message of its own.
TEST(AttributeFile, ReadsOnlyRegularFiles) {
  const std::string dir = test::MakeTempDir("qp-attrs");
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir, "Unable to open \"" + dir + "\": Not a regular file."},
      {dir + "/missing", "Unable to open \"" + dir + "/missing\": No such file or directory."},
  };
  for (const Case& c : cases) {
    // Variables and recorder are made anew for each path, so one case's message cannot show up in
    // the next.
    AttributeFileVars vars = MakeVars();
    Recorder recorder;
    // The error hook asks to go on, but without the top file there is nothing to read and the
    // result is null. A missing INCLUDE, by contrast, is reported and the rest of the file is
    // kept.
    EXPECT_EQ(parse_attribute_file(c.path.c_str(), vars, &recorder), nullptr);
    EXPECT_EQ(recorder.messages, std::vector<std::string>{c.message});
  }
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace quillpost
