// The attribute-file capability source as the server uses it: its hooks,
// its variables, what it prints and which attributes it leaves to the
// server.
#include <cups/http.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attribute_file_callbacks.h"
#include "capability_sources.h"
#include "cups_ptr.h"
#include "process.h"
#include "test_helpers.h"

namespace quillpost {
namespace {

using test::Fixture;
using test::ValueOf;

// Loads one file twice, with and without a server name. The variables are written without braces,
// so this also shows that ":" and "/" end a variable's name.
TEST(AttributeFileSource, ServerNameAndPortVariables) {
  const std::string dir = test::MakeTempDir("qp-capfile");
  const std::string path = dir + "/caps.attrs";
  test::WriteFile(path, "ATTR uri printer-uri-extra ipp://$SERVERNAME:$SERVERPORT/ipp/print\n");

  IppPtr named(load_attribute_file("printhost.example.com", 8631, path.c_str()));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(ValueOf(named.get(), "printer-uri-extra"),
            "ipp://printhost.example.com:8631/ipp/print");

  // The machine's own name differs from host to host, so the expected URI is built from what
  // libcups reports. A null server name must give the same result.
  char host[256];
  ASSERT_NE(httpGetHostname(nullptr, host, sizeof(host)), nullptr);
  IppPtr unnamed(load_attribute_file(nullptr, 631, path.c_str()));
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(ValueOf(unnamed.get(), "printer-uri-extra"),
            "ipp://" + std::string(host) + ":631/ipp/print");
  test::RemoveTree(dir);
}

// Neither an unknown directive nor a bad group tag is fatal: each gives one line on stderr and the
// loader still returns a set.
TEST(AttributeFileSource, PrintsUnknownDirectivesAndErrorsAsLines) {
  const std::string path = Fixture("attrs/unknown_directive.attrs");
  test::StderrCapture capture;
  IppPtr attrs(load_attribute_file("localhost", 8631, path.c_str()));
  // Finished straight after the load, so the text compared is what the loader printed and nothing
  // from the checks below.
  const std::string err = capture.Finish();
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(err, "Unknown directive \"FILE-ID\" on line 3 of \"" + path +
                     "\" ignored.\n"
                     "Unknown directive \"BOGUS-DIRECTIVE\" on line 4 of \"" +
                     path + "\" ignored.\n");
  // Reading went on after each of them.
  EXPECT_EQ(ValueOf(attrs.get(), "sides-supported"), "one-sided");

  const std::string bad = Fixture("attrs/groups.attrs");
  test::StderrCapture capture2;
  IppPtr attrs2(load_attribute_file("localhost", 8631, bad.c_str()));
  EXPECT_EQ(capture2.Finish(), "Bad group tag \"bogus\" on line 5 of \"" + bad + "\".\n");
  EXPECT_NE(attrs2, nullptr);
}

// A file that cannot be opened gives null rather than an empty set, so a caller can tell it from a
// file without attributes.
TEST(AttributeFileSource, UnreadableFileGivesNullAndALine) {
  test::StderrCapture capture;
  IppPtr attrs(load_attribute_file("localhost", 8631, "/nonexistent/caps.attrs"));
  EXPECT_EQ(attrs, nullptr);
  EXPECT_EQ(capture.Finish(),
            "Unable to open \"/nonexistent/caps.attrs\": No such file or directory.\n");
}

// The hook returns 0 to drop an attribute and 1 to keep it. Its list differs from the one behind
// is_server_fixed_attribute: "printer-name" passes here but is fixed there, while "printer-state"
// is dropped here but not fixed there.
TEST(AttributeFileSource, ServerGeneratedAttributesAreDropped) {
  // Every name of the drop list, and names next to them that stay.
  const std::vector<const char*> dropped = {"attributes-charset",     "device-uuid",
                                            "ipp-versions-supported", "job-ids-supported",
                                            "operations-supported",   "printer-alert",
                                            "printer-icons",          "printer-info",
                                            "printer-state",          "printer-state-reasons",
                                            "printer-uri-supported",  "queued-job-count",
                                            "which-jobs-supported",   "xri-uri-scheme-supported"};
  // "printer-stat" and "printer-state-reasonsx" are one letter away from dropped names, so a
  // prefix match would fail here. "a" and "zzz" sort before and after the whole drop list and try
  // both ends of the search.
  const std::vector<const char*> kept = {"a",
                                         "compression-supported",
                                         "copies-supported",
                                         "printer-name",
                                         "printer-location",
                                         "printer-state-reasonsx",
                                         "printer-stat",
                                         "printer-uuid",
                                         "zzz",
                                         "document-format-supported"};
  AttributeFile file;
  for (const char* name : dropped) EXPECT_EQ(capfile_attr_cb(file, nullptr, name), 0) << name;
  for (const char* name : kept) EXPECT_EQ(capfile_attr_cb(file, nullptr, name), 1) << name;
}

// A null token is the call made before any directive is read, when the hook has to create the set
// and choose its group.
TEST(AttributeFileSource, TokenHookMakesThePrinterGroupSet) {
  AttributeFile file;
  AttributeFileVars vars(nullptr, nullptr, nullptr);
  EXPECT_EQ(capfile_token_cb(file, vars, nullptr, nullptr), 1);
  ASSERT_NE(file.attrs(), nullptr);
  // An empty set has no first attribute, and libcups counts a null attribute as 0 values, so this
  // line checks that the new set is empty.
  EXPECT_EQ(ippGetCount(ippFirstAttribute(file.attrs())), 0);
  EXPECT_EQ(file.group(), IPP_TAG_PRINTER);
}

TEST(ServerOwnedAttributes, TheServersOwnValueWins) {
  struct Case {
    const char* name;
    bool fixed;
  };
  // "printer-state" is not fixed although the loader drops it, so a source's set needs both
  // filters. The empty name must simply not be found.
  const Case cases[] = {
      {"printer-name", true},
      {"printer-location", true},
      {"document-format-supported", true},
      {"media-col-supported", true},
      {"job-creation-attributes-supported", true},
      {"printer-uuid", true},
      {"which-jobs-supported", true},
      {"charset-configured", true},
      {"compression-supported", false},
      {"copies-supported", false},
      {"media-supported", false},
      {"printer-state", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_server_fixed_attribute(c.name), c.fixed) << c.name;
  EXPECT_FALSE(is_server_fixed_attribute(nullptr));

  // Two filters act in turn. Loading drops names such as "printer-state" but keeps "printer-name"
  // from the fixture; drop_server_owned_attributes then removes that one and the two added below.
  IppPtr attrs(
      load_attribute_file("localhost", 8631, Fixture("attrs/dropped_names.attrs").c_str()));
  ASSERT_NE(attrs, nullptr);
  ippAddString(attrs.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "Attic");
  ippAddString(attrs.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-col-supported", nullptr,
               "media-size");
  drop_server_owned_attributes(attrs.get());
  // The whole list is compared, so a wrongly deleted attribute fails as surely as one left behind.
  EXPECT_EQ(test::NamesOf(attrs.get()),
            (std::vector<std::string>{"compression-supported", "copies-supported"}));
  drop_server_owned_attributes(nullptr);
}

}  // namespace
}  // namespace quillpost
