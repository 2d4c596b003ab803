// Stopping the server binary with SIGTERM or SIGINT: it ends at once with
// status 0 while a connection is open, and leaves its jobs' files as they
// are. Every test that starts the binary also checks the status on its
// stop, which under the sanitizers makes a leak or an error report fail.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "server_client.h"

namespace quillpost {
namespace {

TEST(ServerStop, SignalEndsTheServerCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    test::BinaryServer server;
    ASSERT_TRUE(server.Start({"-c", "/bin/cat"}));
    HttpPtr http = test::ConnectIpp(server.port());
    IppPtr request = test::NewIppRequest(IPP_OP_PRINT_JOB, server.port());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "image/pwg-raster");
    ASSERT_EQ(cupsSendRequest(http.get(), request.get(), "/ipp/print", CUPS_LENGTH_VARIABLE),
              HTTP_STATUS_CONTINUE);
    ASSERT_EQ(cupsWriteRequestData(http.get(), "RaS2 page", 9), HTTP_STATUS_CONTINUE);
    IppPtr printed(cupsGetResponse(http.get(), "/ipp/print"));
    ASSERT_EQ(ippGetStatusCode(printed.get()), IPP_STATUS_OK);
    ASSERT_TRUE(server.WaitForLog("[Job 1] Processing time was"));

    // The connection stays open (kept alive) while the signal arrives.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.StopCleanly(sig)) << strsignal(sig) << "\n" << server.Stderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(test::ReadFile(server.spool_dir() + "/1-untitled.pwg"), "RaS2 page")
        << "the job's file stays";
  }
}

}  // namespace
}  // namespace quillpost
