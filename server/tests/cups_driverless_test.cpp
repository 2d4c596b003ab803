// CUPS accepts the server as a driverless IPP Everywhere printer: a real
// cupsd builds a queue from what Get-Printer-Attributes reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "server_client.h"

namespace quillpost {
namespace {

TEST(CupsDriverless, LpadminEverywhereBuildsTheQueue) {
  std::string why;
  if (!test::EnsureCupsd(&why)) GTEST_SKIP() << why;
  test::BinaryServer server;
  ASSERT_TRUE(server.Start({"-s", "10,5", "-2"}));

  std::string queue =
      "qp-driverless-" + std::to_string(getpid()) + "-" + std::to_string(server.port());
  std::string uri = "ipp://localhost:" + std::to_string(server.port()) + "/ipp/print";
  test::RunOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  test::RunResult added = test::RunProcess(
      {"/usr/sbin/lpadmin", "-p", queue, "-E", "-v", uri, "-m", "everywhere"}, options);
  // cupsd finishes the PPD in the background after lpadmin returns.
  std::string ppd;
  for (int i = 0; i < 100 && ppd.empty(); ++i) {
    ppd = test::ReadFile("/etc/cups/ppd/" + queue + ".ppd");
    if (ppd.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  test::RunResult options_listed = test::RunProcess({"/usr/bin/lpoptions", "-p", queue, "-l"});
  test::RunProcess({"/usr/sbin/lpadmin", "-x", queue});

  ASSERT_EQ(added.exit_status, 0) << added.err;
  ASSERT_FALSE(ppd.empty()) << "cupsd wrote no PPD; server log:\n" << server.Stderr();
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
    EXPECT_NE(ppd.find(e.text), std::string::npos) << e.meaning;
  }
  EXPECT_NE(options_listed.out.find("PageSize"), std::string::npos) << options_listed.out;
}

}  // namespace
}  // namespace quillpost
