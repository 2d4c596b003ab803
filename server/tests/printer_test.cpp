// Printer creation: identity, URIs, listeners and the fixed attributes.
#include "printer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "attribute_text.h"
#include "capability_sources.h"
#include "printer_fixture.h"

namespace quillpost {
namespace {

using test::FindLine;

// Adds nothing to the fixture; it gives these tests their own suite name.
class PrinterTest : public test::PrinterFixture {};

// Drops the lines that come from the capability source, so the expected list does not depend on
// them. Without a "charset-configured" line the result is empty.
std::vector<std::string> FixedLines(ipp_t* attrs) {
  // The fixed attributes follow the capability source's; they start at
  // "charset-configured".
  std::vector<std::string> all = test::AttributeLines(attrs), fixed;
  bool in_fixed = false;
  for (const auto& line : all) {
    // The trailing space ends the name, so a longer name with the same beginning would not match.
    // Once set, the flag stays set and the rest is kept.
    if (line.rfind("charset-configured ", 0) == 0) in_fixed = true;
    if (in_fixed) fixed.push_back(line);
  }
  return fixed;
}

TEST_F(PrinterTest, AddsTheFixedAttributesInOrder) {
  settings_.location = "Desk";
  Printer& printer = MakePrinter();
  // The port is chosen at run time, so the expected URIs are built from it.
  std::string host = "localhost:" + std::to_string(port_);
  // This value and the UUID cannot be written down in advance. The printer's own lines are put
  // into the expected list, which checks their position, and their beginnings are checked
  // separately below.
  std::string k = FindLine(printer.attributes.get(), "job-k-octets-supported");
  std::string uuid = FindLine(printer.attributes.get(), "printer-uuid");
  // Compared as a whole, so adding, removing or moving a fixed attribute means changing this list.
  // "octet-stream" appears though the test did not ask for it, and the job creation list names
  // only features that the built-in set supports.
  std::vector<std::string> expected = {
      "charset-configured (charset) utf-8",
      "charset-supported (1setOf charset) us-ascii,utf-8",
      "compression-supported (1setOf keyword) deflate,gzip,none",
      "document-format-default (mimeMediaType) application/octet-stream",
      "document-format-supported (1setOf mimeMediaType) "
      "application/octet-stream,image/pwg-raster,image/urf",
      "generated-natural-language-supported (naturalLanguage) en",
      "identify-actions-default (keyword) sound",
      "identify-actions-supported (1setOf keyword) display,sound",
      "ipp-features-supported (keyword) ipp-everywhere",
      "ipp-versions-supported (1setOf keyword) 1.1,2.0",
      "job-creation-attributes-supported (1setOf keyword) document-access,document-charset,"
      "document-format,document-message,document-metadata,document-name,"
      "document-natural-language,ipp-attribute-fidelity,job-name,job-priority,copies,"
      "finishings,media,orientation-requested,output-bin,page-ranges,print-color-mode,"
      "print-content-optimize,print-quality,print-rendering-intent,printer-resolution,sides",
      "job-ids-supported (boolean) true",
      k,
      "job-priority-default (integer) 50",
      "job-priority-supported (integer) 1",
      "job-sheets-default (nameWithoutLanguage) none",
      "job-sheets-supported (nameWithoutLanguage) none",
      "media-col-supported (1setOf keyword) media-bottom-margin,media-left-margin,"
      "media-right-margin,media-size,media-size-name,media-source,media-top-margin,media-type",
      "multiple-document-handling-supported (1setOf keyword) "
      "separate-documents-uncollated-copies,separate-documents-collated-copies",
      "multiple-document-jobs-supported (boolean) false",
      "multiple-operation-time-out (integer) 60",
      "multiple-operation-time-out-action (keyword) abort-job",
      "natural-language-configured (naturalLanguage) en",
      "operations-supported (1setOf enum) Print-Job,Print-URI,Validate-Job,Create-Job,"
      "Send-Document,Send-URI,Cancel-Job,Get-Job-Attributes,Get-Jobs,Get-Printer-Attributes,"
      "Cancel-My-Jobs,Close-Job,Identify-Printer",
      "pdl-override-supported (keyword) attempted",
      "preferred-attributes-supported (boolean) false",
      "printer-get-attributes-supported (keyword) document-format",
      "printer-geo-location (unknown) unknown",
      "printer-icons (1setOf uri) http://" + host + "/icon-48.png,http://" + host +
          "/icon.png,http://" + host + "/icon-512.png",
      "printer-is-accepting-jobs (boolean) true",
      "printer-info (textWithoutLanguage) Test Printer",
      "printer-location (textWithoutLanguage) Desk",
      "printer-more-info (uri) http://" + host + "/",
      "printer-name (nameWithoutLanguage) Test Printer",
      "printer-organization (textWithoutLanguage) ",
      "printer-organizational-unit (textWithoutLanguage) ",
      "printer-supply-info-uri (uri) http://" + host + "/supplies",
      "printer-uri-supported (uri) ipp://" + host + "/ipp/print",
      uuid,
      "reference-uri-schemes-supported (1setOf uriScheme) file,ftp,http",
      "uri-authentication-supported (keyword) none",
      "uri-security-supported (keyword) none",
      "which-jobs-supported (1setOf keyword) completed,not-completed,aborted,all,canceled,"
      "pending,pending-held,processing,processing-stopped",
      "printer-output-tray (octetString) type=unRemovableBin;maxcapacity=-2;remaining=-2;"
      "status=0;name=face-down;stackingorder=firstToLast;pagedelivery=faceDown;",
      "printer-dns-sd-name (nameWithoutLanguage) Test Printer",
  };
  EXPECT_EQ(FixedLines(printer.attributes.get()), expected);
  EXPECT_EQ(k.rfind("job-k-octets-supported (rangeOfInteger) 0-", 0), 0u);
  EXPECT_EQ(uuid.rfind("printer-uuid (uri) urn:uuid:", 0), 0u);
  EXPECT_EQ(printer.printer_uri, "ipp://" + host + "/ipp/print");
  // The length is stored next to the string, so the two must be kept in step.
  EXPECT_EQ(printer.printer_uri_len, printer.printer_uri.size());
  EXPECT_EQ(printer.state, IPP_PSTATE_IDLE);
  EXPECT_EQ(printer.next_job_id, 1);
  EXPECT_TRUE(printer.jobs.empty());
}

// Both globals are read while the printer is being created, so they are set before MakePrinter();
// TearDown() puts them back. A MaxVersion of 11 stands for IPP 1.1 and removes 2.0, which leaves
// one value and so no "1setOf" in the line.
TEST_F(PrinterTest, SettingsChangeVersionsAndAuthentication) {
  MaxVersion = 11;
  PAMService = "quillpost-ipp";
  Printer& printer = MakePrinter();
  EXPECT_EQ(FindLine(printer.attributes.get(), "ipp-versions-supported"),
            "ipp-versions-supported (keyword) 1.1");
  EXPECT_EQ(FindLine(printer.attributes.get(), "uri-authentication-supported"),
            "uri-authentication-supported (keyword) basic");
}

// Only PDF is passed in; the generic type is added during creation and sorts before it.
TEST_F(PrinterTest, FormatsAreSortedWithOctetStream) {
  Printer& printer = MakePrinter("application/pdf");
  EXPECT_EQ(FindLine(printer.attributes.get(), "document-format-supported"),
            "document-format-supported (1setOf mimeMediaType) "
            "application/octet-stream,application/pdf");
}

// The source supports only copies and sides, so of the optional job attributes just those two
// follow "job-priority". MakePrinter() takes over `source`, so it is not deleted here.
TEST_F(PrinterTest, SourceAttributesDecideJobCreationAndCompression) {
  ipp_t* source = ippNew();
  ippAddRange(source, IPP_TAG_PRINTER, "copies-supported", 1, 9);
  ippAddString(source, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "sides-supported", nullptr, "one-sided");
  ippAddString(source, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "compression-supported", nullptr, "none");
  Printer& printer = MakePrinter("image/urf", source);
  EXPECT_EQ(FindLine(printer.attributes.get(), "job-creation-attributes-supported"),
            "job-creation-attributes-supported (1setOf keyword) document-access,"
            "document-charset,document-format,document-message,document-metadata,"
            "document-name,document-natural-language,ipp-attribute-fidelity,job-name,"
            "job-priority,copies,sides");
  // The source already has "compression-supported", and the printer must not add its own beside
  // it. IPP allows an attribute once per group, so the test counts occurrences and does not stop
  // at the first.
  int compression = 0;
  for (ipp_attribute_t* a = ippFirstAttribute(printer.attributes.get()); a;
       a = ippNextAttribute(printer.attributes.get()))
    if (ippGetName(a) && !strcmp(ippGetName(a), "compression-supported")) ++compression;
  EXPECT_EQ(compression, 1);
}

TEST_F(PrinterTest, ServerValuesWinOverTheAttributeFile) {
  // Placed in the spool directory, which TearDown() removes together with the file.
  std::string file = spool_dir_ + "/printer.conf";
  test::WriteFile(file,
                  "ATTR name printer-name \"From File\"\n"
                  "ATTR text printer-location \"File Room\"\n"
                  "ATTR keyword compression-supported none\n"
                  "ATTR rangeOfInteger copies-supported 1-9\n"
                  "ATTR keyword sides-supported one-sided,two-sided-long-edge\n");
  // Set before MakePrinter(), which fills in "Test Printer" only if the name is still empty.
  settings_.name = "Server Name";
  settings_.location = "Desk";
  Printer& printer = MakePrinter("image/urf", load_attribute_file("localhost", 631, file.c_str()));
  ipp_t* attrs = printer.attributes.get();
  // A lookup by name could hide a second copy behind the first, so duplicates are counted over the
  // whole set.
  auto count = [&](const char* name) {
    int n = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(attrs); a; a = ippNextAttribute(attrs))
      if (ippGetName(a) && !strcmp(ippGetName(a), name)) ++n;
    return n;
  };
  for (const char* name : {"printer-name", "printer-location", "compression-supported"})
    EXPECT_EQ(count(name), 1) << name;
  // Name and location come from the settings, not the file. Compression goes the other way: the
  // file's "none" stays in place of the usual "deflate,gzip,none".
  EXPECT_EQ(FindLine(attrs, "printer-name"), "printer-name (nameWithoutLanguage) Server Name");
  EXPECT_EQ(FindLine(attrs, "printer-location"), "printer-location (textWithoutLanguage) Desk");
  EXPECT_EQ(FindLine(attrs, "compression-supported"), "compression-supported (keyword) none");
  EXPECT_NE(FindLine(attrs, "job-creation-attributes-supported").find("job-priority,copies,sides"),
            std::string::npos);
}

// Calls create_printer() directly because MakePrinter() replaces a null set with the built-in one.
// The settings that it would have filled in are therefore set by hand.
TEST_F(PrinterTest, NoAttributeSetStillMakesAPrinter) {
  port_ = test::FreeTcpPort();
  settings_.name = "Empty";
  settings_.host_name = "localhost";
  settings_.port = port_;
  settings_.spool_dir = spool_dir_;
  StringSet formats;
  PrinterPtr printer = create_printer(settings_, formats, nullptr);
  ASSERT_TRUE(printer);
  EXPECT_EQ(printer->attributes, nullptr);
  // The caller's format set is changed in place: it was empty, and creation inserted the generic
  // type even without attributes.
  EXPECT_EQ(formats.count("application/octet-stream"), 1u);
}

// Tries a TCP connection to the loopback address of the given family. The kernel completes it as
// soon as a socket is listening, so the printer need not accept anything and no server loop has to
// run.
bool Connects(int family, int port) {
  int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port and address must be in network byte order. The IPv6 loopback constant already is, so
    // only its port is converted.
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  close(s);
  return rc == 0;
}

// "localhost" may resolve to either address family, so a listener is needed on both. The valid()
// checks show that the sockets exist, and the connections show that they accept clients on the
// port.
TEST_F(PrinterTest, LocalhostListensOnBothLoopbackAddresses) {
  Printer& printer = MakePrinter();
  EXPECT_TRUE(printer.listener_v4.valid());
  EXPECT_TRUE(printer.listener_v6.valid());
  EXPECT_TRUE(Connects(AF_INET, port_));
  EXPECT_TRUE(Connects(AF_INET6, port_));
  int port = port_;
  // Ownership moves into delete_printer(), so the `printer` reference must not be used after this,
  // and TearDown() finds an empty pointer to reset. The refused connection below shows that the
  // listener was closed.
  delete_printer(std::move(printer_));
  EXPECT_FALSE(Connects(AF_INET, port));
}

}  // namespace
}  // namespace quillpost
