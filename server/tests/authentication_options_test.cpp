// Which options turn authentication on and with which service: the realm of
// the 401 answer names it. Without a service nothing is checked. The checks
// themselves are in request_authentication_test.cpp.
#include <gtest/gtest.h>

#include "server_client.h"

namespace quillpost {
namespace {

// The title doubles as the test name, so it may hold only letters, digits and underscores, and
// must be unique.
struct OptionCase {
  const char* title;
  std::vector<std::string> options;
  const char* realm;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of OptionCase.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.title; }

class AuthenticationOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(AuthenticationOptions, NameTheRealm) {
  const OptionCase& c = GetParam();
  test::BinaryServer server;
  ASSERT_TRUE(server.Start(c.options));
  test::RawConnection conn(server.port());
  // No Authorization header is sent, which is what draws the 401 and its realm.
  conn.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto page = conn.Read();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 401);
  EXPECT_EQ(page->Header("www-authenticate"), std::string("Basic realm=\"") + c.realm + "\"");
}

// -A alone gives the realm "cups". A named service wins over it in either order, so a later -A
// must not reset the service to "cups".
INSTANTIATE_TEST_SUITE_P(
    Options, AuthenticationOptions,
    ::testing::Values(OptionCase{"DashA", {"-A"}, "cups"},
                      OptionCase{"PamService", {"--pam-service", "quillpost-ipp"}, "quillpost-ipp"},
                      OptionCase{"DashAThenPamService",
                                 {"-A", "--pam-service", "quillpost-ipp"},
                                 "quillpost-ipp"},
                      OptionCase{"PamServiceThenDashA",
                                 {"--pam-service", "quillpost-ipp", "-A"},
                                 "quillpost-ipp"}),
    [](const auto& info) { return std::string(info.param.title); });

// Without a PAM service pages and every operation go on without credentials.
TEST(NoPamService, EveryRequestGoesOn) {
  // Started without options, so neither -A nor --pam-service is in effect.
  test::BinaryServer server;
  ASSERT_TRUE(server.Start());
  test::RawConnection conn(server.port());
  conn.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto page = conn.Read();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  HttpPtr http = test::ConnectIpp(server.port());
  for (ipp_op_t op : {IPP_OP_GET_JOBS, IPP_OP_GET_PRINTER_ATTRIBUTES}) {
    // DoIpp() takes the request over, so each round builds a new one; the connection is shared by
    // both.
    IppPtr request = test::NewIppRequest(op, server.port());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "someone");
    IppPtr response = test::DoIpp(http.get(), std::move(request));
    ASSERT_TRUE(response) << ippOpString(op);
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK) << ippOpString(op);
    // The printer must also announce that it asks for no credentials: "none" here, where a server
    // started with -A reports "basic".
    if (op == IPP_OP_GET_PRINTER_ATTRIBUTES) {
      ipp_attribute_t* methods =
          ippFindAttribute(response.get(), "uri-authentication-supported", IPP_TAG_KEYWORD);
      ASSERT_TRUE(methods);
      EXPECT_STREQ(ippGetString(methods, 0, nullptr), "none");
    }
  }
}

}  // namespace
}  // namespace quillpost
