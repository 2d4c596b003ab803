// What IPP Everywhere clients look for in Get-Printer-Attributes "all",
// beyond the capability source's own attributes, for each kind of source.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "everywhere_sources.h"
#include "server_client.h"

namespace quillpost {
namespace {

// Starts a real server from each capability source, asks it for all printer attributes and checks
// the ones IPP Everywhere clients rely on. The answer comes through one request helper, and small
// readers turn its attributes into plain strings, with a missing attribute becoming an empty list
// or "<absent>". That lets one comparison cover both presence and absence. A second test pins
// exact values for the attribute-file source.
std::vector<std::string> Strings(ipp_t* attrs, const char* name) {
  std::vector<std::string> out;
  ipp_attribute_t* attr = ippFindAttribute(attrs, name, IPP_TAG_ZERO);
  for (int i = 0; attr && i < ippGetCount(attr); i++) {
    // A value that is not a string comes back as null, and it is kept as "" so that the list has
    // as many entries as the attribute.
    const char* value = ippGetString(attr, i, nullptr);
    out.push_back(value ? value : "");
  }
  return out;
}

bool Has(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::string Range(ipp_t* attrs, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(attrs, name, IPP_TAG_RANGE);
  // No real range can produce this text, so callers can expect absence with the same comparison
  // they use for limits.
  if (!attr) return "<absent>";
  int upper = 0;
  int lower = ippGetRange(attr, 0, &upper);
  return std::to_string(lower) + "-" + std::to_string(upper);
}

// Returns null when the connection fails, so callers check the result before reading attributes
// from it.
IppPtr GetAll(int port) {
  HttpPtr http = test::ConnectIpp(port);
  if (!http) return nullptr;
  IppPtr request = test::NewIppRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, port);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "all");
  // The request is moved into the call and must not be used afterwards.
  return test::DoIpp(http.get(), std::move(request));
}

TEST(EverywhereAttributes, EverySourceHasTheRequiredSet) {
  for (const test::CapabilitySource& source : test::CapabilitySources()) {
    SCOPED_TRACE(source.name);
    test::BinaryServer server;
    ASSERT_TRUE(server.Start(source.args)) << server.Stderr();
    IppPtr response = GetAll(server.port());
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
    ipp_t* a = response.get();

    for (const char* name : {"printer-output-tray", "printer-dns-sd-name",
                             "print-color-mode-supported", "printer-icons"})
      EXPECT_NE(ippFindAttribute(a, name, IPP_TAG_ZERO), nullptr) << name;

    EXPECT_EQ(Strings(a, "printer-dns-sd-name"), std::vector<std::string>{"Test Printer"});
    EXPECT_EQ(Strings(a, "print-color-mode-supported").front(), "auto");
    // The icon addresses carry the port this server runs on, so they are built for each run.
    std::string base = "http://localhost:" + std::to_string(server.port());
    EXPECT_EQ(Strings(a, "printer-icons"),
              (std::vector<std::string>{base + "/icon-48.png", base + "/icon.png",
                                        base + "/icon-512.png"}));

    // One output tray per output bin, named after it.
    std::vector<std::string> bins = Strings(a, "output-bin-supported");
    ipp_attribute_t* trays = ippFindAttribute(a, "printer-output-tray", IPP_TAG_STRING);
    ASSERT_NE(trays, nullptr);
    // This stops the test on a mismatch, because the loop below uses the tray's index to look up
    // its bin.
    ASSERT_EQ(ippGetCount(trays), static_cast<int>(bins.size()));
    for (int i = 0; i < ippGetCount(trays); i++) {
      int length = 0;
      // An octet string has no terminating NUL to rely on, so the text is built from the pointer
      // and the reported length.
      const char* data = static_cast<const char*>(ippGetOctetString(trays, i, &length));
      std::string tray(data, static_cast<size_t>(length));
      // The semicolons on both sides force a whole-name match: the bin face-up must appear as
      // ";name=face-up;".
      EXPECT_NE(tray.find(";name=" + bins[static_cast<size_t>(i)] + ";"), std::string::npos)
          << tray;
    }

    // The PDF and JPEG limits come exactly when the format is offered.
    std::vector<std::string> formats = Strings(a, "document-format-supported");
    // The general job limit is read from the same response, so the PDF and JPEG limits are tested
    // for agreeing with it, whatever its value.
    std::string k = Range(a, "job-k-octets-supported");
    bool pdf = Has(formats, "application/pdf");
    bool jpeg = Has(formats, "image/jpeg");
    EXPECT_EQ(Has(Strings(a, "pdf-versions-supported"), "adobe-1.7"), pdf);
    EXPECT_EQ(Range(a, "pdf-k-octets-supported"), pdf ? k : "<absent>");
    EXPECT_EQ(Range(a, "jpeg-k-octets-supported"), jpeg ? k : "<absent>");
    EXPECT_EQ(Range(a, "jpeg-x-dimension-supported"), jpeg ? "1-65535" : "<absent>");
    EXPECT_EQ(Range(a, "jpeg-y-dimension-supported"), jpeg ? "1-65535" : "<absent>");
    // Makes sure both outcomes above are exercised: the built-in and PPD sources offer both
    // formats, and the attribute file does not.
    EXPECT_EQ(pdf && jpeg, std::string(source.name) != "attribute-file");
  }
}

// The colour modes keep their order behind the "auto" put in front.
TEST(EverywhereAttributes, AutoGoesBeforeTheSourcesColourModes) {
  test::BinaryServer server;
  // Takes the last entry of the list, the attribute file; the values expected below belong to that
  // source, so the order of the list matters here.
  ASSERT_TRUE(server.Start(test::CapabilitySources().back().args));
  IppPtr response = GetAll(server.port());
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(Strings(response.get(), "print-color-mode-supported"),
            (std::vector<std::string>{"auto", "monochrome"}));
  std::string tray = [&] {
    int length = 0;
    ipp_attribute_t* attr = ippFindAttribute(response.get(), "printer-output-tray", IPP_TAG_ZERO);
    const char* data = static_cast<const char*>(ippGetOctetString(attr, 0, &length));
    return std::string(data, static_cast<size_t>(length));
  }();
  EXPECT_EQ(tray,
            "type=unRemovableBin;maxcapacity=-2;remaining=-2;status=0;name=face-up;"
            "stackingorder=firstToLast;pagedelivery=faceUp;");
}

}  // namespace
}  // namespace quillpost
