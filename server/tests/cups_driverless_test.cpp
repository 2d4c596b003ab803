// CUPS accepts the server as a driverless IPP Everywhere printer: a real
// cupsd of the test's own builds a queue from what Get-Printer-Attributes
// reports, whether the capabilities are built in or come from a vendor's PPD
// file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "everywhere_sources.h"
#include "private_cupsd.h"
#include "server_client.h"
#include "vendor_ppds.h"

namespace quillpost {
namespace {

struct EverywhereQueue {
  test::RunResult added;
  std::string ppd;      // what cupsd generated, empty when it gave up
  std::string options;  // lpoptions -l of the queue
};

// Adds an "everywhere" queue for the server, reads back what cupsd made of
// it, and removes the queue again.
EverywhereQueue AddEverywhereQueue(const test::PrivateCupsd& cupsd, int port) {
  EverywhereQueue queue;
  std::string name = "qp-driverless-" + std::to_string(port);
  std::string uri = "ipp://localhost:" + std::to_string(port) + "/ipp/print";
  test::RunOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  queue.added = cupsd.Command("/usr/sbin/lpadmin",
                              {"-p", name, "-E", "-v", uri, "-m", "everywhere"}, options);
  // cupsd finishes the PPD in the background after lpadmin returns.
  for (int i = 0; i < 100 && queue.ppd.empty(); ++i) {
    queue.ppd = test::ReadFile(cupsd.PpdDirectory() + "/" + name + ".ppd");
    if (queue.ppd.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  test::RunResult options_run = cupsd.Command("/usr/bin/lpoptions", {"-p", name, "-l"});
  queue.options = options_run.out + options_run.err;
  cupsd.Command("/usr/sbin/lpadmin", {"-x", name});
  return queue;
}

TEST(CupsDriverless, LpadminEverywhereBuildsTheQueue) {
  if (geteuid() != 0) GTEST_SKIP() << "the tests' own cupsd runs as root";
  test::PrivateCupsd cupsd;
  std::string why;
  ASSERT_TRUE(cupsd.Start(&why)) << why;
  test::BinaryServer server;
  ASSERT_TRUE(server.Start({"-s", "10,5", "-2"}));

  EverywhereQueue queue = AddEverywhereQueue(cupsd, server.port());
  ASSERT_EQ(queue.added.exit_status, 0) << queue.added.err;
  ASSERT_FALSE(queue.ppd.empty()) << "cupsd wrote no PPD; server log:\n" << server.Stderr();
  struct Expected {
    const char* text;
    const char* meaning;
  };
  for (const Expected& e :
       {Expected{"*PageSize Letter", "letter media"}, Expected{"*PageSize Legal", "legal media"},
        Expected{"*PageSize A4", "A4 media"}, Expected{"*PageSize Env10", "number-10 envelope"},
        Expected{"*PageSize 4x6.Borderless", "borderless photo media"},
        Expected{"*DefaultResolution: 600dpi", "600 dpi resolution"},
        Expected{"*cupsFilter2: \"image/urf image/urf", "Apple raster format"},
        Expected{"*cupsFilter2: \"image/jpeg image/jpeg", "JPEG format"},
        Expected{"*ColorDevice: True", "colour"},
        Expected{"*Duplex DuplexNoTumble", "two-sided printing"}}) {
    EXPECT_NE(queue.ppd.find(e.text), std::string::npos) << e.meaning;
  }
  EXPECT_NE(queue.options.find("PageSize"), std::string::npos) << queue.options;
}

// A server that takes its capabilities from a real vendor PPD still looks
// like a driverless printer to CUPS: PDF and PostScript among its formats and
// the vendor's sizes in the generated queue.
TEST(CupsDriverless, VendorPpdServersBecomeEverywhereQueues) {
  if (geteuid() != 0) GTEST_SKIP() << "the tests' own cupsd runs as root";
  test::PrivateCupsd cupsd;
  std::string why;
  ASSERT_TRUE(cupsd.Start(&why)) << why;
  std::string dir = test::MakeTempDir("qp-vendor");
  std::vector<std::string> ppds = test::UnpackVendorPpds(dir, 4);
  if (ppds.empty()) GTEST_SKIP() << "openprinting-ppds is not installed";

  for (const std::string& ppd : ppds) {
    SCOPED_TRACE(ppd);
    test::BinaryServer server;
    // A PPD source defaults to the "spoolps" command, which only a full
    // print-system install has; any executable serves here.
    ASSERT_TRUE(server.Start({"-P", ppd, "-c", "/bin/true"}));
    EverywhereQueue queue = AddEverywhereQueue(cupsd, server.port());
    EXPECT_EQ(queue.added.exit_status, 0) << queue.added.err;
    EXPECT_FALSE(queue.ppd.empty()) << "cupsd wrote no PPD; server log:\n" << server.Stderr();
    EXPECT_NE(queue.ppd.find("application/pdf"), std::string::npos);
    EXPECT_NE(queue.ppd.find("*PageSize "), std::string::npos);
    EXPECT_NE(queue.options.find("PageSize"), std::string::npos) << queue.options;
  }
  test::RemoveTree(dir);
}

// With the attributes IPP Everywhere clients expect added, CUPS still makes
// a queue from each kind of capability source.
TEST(CupsDriverless, EveryCapabilitySourceBecomesAnEverywhereQueue) {
  if (geteuid() != 0) GTEST_SKIP() << "the tests' own cupsd runs as root";
  test::PrivateCupsd cupsd;
  std::string why;
  ASSERT_TRUE(cupsd.Start(&why)) << why;
  for (const test::CapabilitySource& source : test::CapabilitySources()) {
    SCOPED_TRACE(source.name);
    test::BinaryServer server;
    ASSERT_TRUE(server.Start(source.args));
    EverywhereQueue queue = AddEverywhereQueue(cupsd, server.port());
    EXPECT_EQ(queue.added.exit_status, 0) << queue.added.err;
    EXPECT_FALSE(queue.ppd.empty()) << "cupsd wrote no PPD; server log:\n" << server.Stderr();
    EXPECT_NE(queue.ppd.find("*PageSize "), std::string::npos);
    EXPECT_NE(queue.options.find("PageSize"), std::string::npos) << queue.options;
  }
}

}  // namespace
}  // namespace quillpost
