// Administration against a real cupsd of the test's own on the test build's
// printing-system socket: a queue made with lpadmin through the command
// runner, deleted with an IPP request.
#include "printing_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "helper_error.h"
#include "helper_paths.h"
#include "private_cupsd.h"

namespace quillpost::helper {
namespace {

// Administers a cupsd started for each fixture test on the socket path that
// paths::PrintingSystemSocket() names. SetUp skips without root and stops the test if cupsd does
// not start, so the test bodies can rely on a running server. Queues are made through RunLpadmin
// and deleted through SendAdminRequest, and cupsd_ is then asked whether the queue exists. The
// tests outside the fixture need no server: they inspect a built request and the rules that sort
// IPP statuses.
class PrintingSystemFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cupsd runs as root";
    std::string why;
    ASSERT_TRUE(cupsd_.Start(&why)) << why;
  }
  bool QueueExists(const std::string& name) { return cupsd_.HasQueue(name); }

  quillpost::test::PrivateCupsd cupsd_{paths::PrintingSystemSocket()};
  const std::string queue_ = "qp-helper-test";
};

TEST_F(PrintingSystemFixture, CreateWithLpadminThenDeleteTwice) {
  // A raw queue on an IPP device that nothing listens on: no job is sent.
  RunLpadmin({"-p", queue_, "-E", "-v", "ipp://127.0.0.1:9/ipp/print"});
  EXPECT_TRUE(QueueExists(queue_));

  ipp_status_t first = SendAdminRequest(Request(kDeletePrinter, queue_));
  EXPECT_TRUE(RequestSucceeded(first)) << ippErrorString(first);
  EXPECT_FALSE(QueueExists(queue_));

  // The second deletion finds no queue. As a request that is a failure, but as a deletion it
  // counts as done, so deleting can be repeated without harm.
  ipp_status_t again = SendAdminRequest(Request(kDeletePrinter, queue_));
  EXPECT_EQ(again, IPP_STATUS_ERROR_NOT_FOUND) << ippErrorString(again);
  EXPECT_FALSE(RequestSucceeded(again));
  EXPECT_TRUE(DeletionSucceeded(again));
}

TEST_F(PrintingSystemFixture, LpadminRefusalCarriesItsExitStatus) {
  try {
    RunLpadmin({"-p", queue_, "-v", "nosuchscheme://x"});
    ADD_FAILURE() << "lpadmin accepted a bad device";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.domain(), ErrorDomain::PrinterCommandError);
    // A missing exit status becomes 0 here, so the check fails both for status 0 and for an error
    // that carries none.
    EXPECT_NE(error.exitStatus().value_or(0), 0);
  }
}

TEST(HelperAdminRequest, RequestCarriesTheQueueAndUser) {
  IppPtr request = Request(kAddModifyPrinter, "qp-queue");
  // Written as a number, so that a wrong value behind kAddModifyPrinter would show.
  EXPECT_EQ(ippGetOperation(request.get()), 0x4003);
  ipp_attribute_t* uri = ippFindAttribute(request.get(), "printer-uri", IPP_TAG_URI);
  ASSERT_NE(uri, nullptr);
  EXPECT_STREQ(ippGetString(uri, 0, nullptr), "ipp://localhost/printers/qp-queue");
  EXPECT_EQ(ippGetGroupTag(uri), IPP_TAG_OPERATION);
  ipp_attribute_t* user = ippFindAttribute(request.get(), "requesting-user-name", IPP_TAG_NAME);
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(ippGetString(user, 0, nullptr), cupsUser());
}

TEST(HelperAdminRequest, StatusRules) {
  EXPECT_TRUE(RequestSucceeded(IPP_STATUS_OK));
  // 0x0007 is accepted and 0x0008 is not, which fixes the upper edge of the success range.
  EXPECT_TRUE(RequestSucceeded(static_cast<ipp_status_t>(0x0007)));
  EXPECT_FALSE(RequestSucceeded(static_cast<ipp_status_t>(0x0008)));
  EXPECT_FALSE(RequestSucceeded(IPP_STATUS_ERROR_NOT_FOUND));
  EXPECT_FALSE(RequestSucceeded(IPP_STATUS_ERROR_FORBIDDEN));
  EXPECT_TRUE(DeletionSucceeded(IPP_STATUS_ERROR_NOT_FOUND));
  EXPECT_FALSE(DeletionSucceeded(IPP_STATUS_ERROR_FORBIDDEN));
  EXPECT_FALSE(DeletionSucceeded(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE));
}

}  // namespace
}  // namespace quillpost::helper
