// The PAM conversation answers prompts from the decoded credentials, and the
// server lets everything through when no PAM service is configured.
#include "pam_conversation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server_client.h"

namespace quillpost {
namespace {

Credentials MakeCredentials(const char* user, const char* password) {
  Credentials credentials;
  // The %c writes a zero byte in the middle, so one buffer holds two strings. For "alice" the name
  // fills indexes 0 to 4, the zero is at 5 and the password begins at 6.
  snprintf(credentials.username, sizeof(credentials.username), "%s%c%s", user, '\0', password);
  credentials.password = credentials.username + strlen(user) + 1;
  return credentials;
}

// `styles` becomes one PAM message per entry and `answers` is matched to them by index. Rows that
// expect an error leave `answers` empty.
struct ConversationCase {
  const char* title;
  std::vector<int> styles;
  int result;
  std::vector<const char*> answers;  // expected texts (null: none), when PAM_SUCCESS
};

// GoogleTest finds this through the type's namespace and prints the title in place of the raw
// bytes of the struct.
void PrintTo(const ConversationCase& c, std::ostream* os) { *os << c.title; }

class ConversationTable : public ::testing::TestWithParam<ConversationCase> {};

TEST_P(ConversationTable, Answers) {
  const ConversationCase& c = GetParam();
  Credentials credentials = MakeCredentials("alice", "pass:with:colons");
  // The messages are complete before any address is taken, because a growing vector moves its
  // elements and would leave earlier pointers dangling. PAM passes an array of pointers, so a
  // second vector is needed.
  std::vector<pam_message> messages;
  for (int style : c.styles) messages.push_back(pam_message{style, "prompt"});
  std::vector<const pam_message*> pointers;
  for (const pam_message& message : messages) pointers.push_back(&message);

  // Starts as null so that the failure branch can tell whether pam_func() stored anything.
  pam_response* responses = nullptr;
  int result =
      pam_func(static_cast<int>(pointers.size()), pointers.data(), &responses, &credentials);
  ASSERT_EQ(result, c.result);
  // A failed conversation must hand back no array, since the caller would have nothing valid to
  // read or free.
  if (result != PAM_SUCCESS) {
    EXPECT_EQ(responses, nullptr);
    return;
  }
  ASSERT_NE(responses, nullptr);
  // The array itself does not carry its length; one response per message is expected, so the row's
  // answers bound the loop.
  for (size_t i = 0; i < c.answers.size(); ++i) {
    EXPECT_EQ(responses[i].resp_retcode, PAM_SUCCESS);
    if (c.answers[i]) {
      ASSERT_NE(responses[i].resp, nullptr);
      EXPECT_STREQ(responses[i].resp, c.answers[i]);
    } else {
      EXPECT_EQ(responses[i].resp, nullptr);
    }
    free(responses[i].resp);  // PAM's part: the caller owns the answers
  }
  // The array is a separate allocation from its texts, so it is freed last, after the loop has
  // read and freed those.
  free(responses);
}

// The colons in the password show that it comes back whole. In UnknownStyle the first prompt could
// be answered, but style 99 fails the whole conversation and no partial answers are returned.
INSTANTIATE_TEST_SUITE_P(
    Styles, ConversationTable,
    ::testing::Values(
        ConversationCase{"Password", {PAM_PROMPT_ECHO_OFF}, PAM_SUCCESS, {"pass:with:colons"}},
        ConversationCase{"UserName", {PAM_PROMPT_ECHO_ON}, PAM_SUCCESS, {"alice"}},
        ConversationCase{
            "MessagesGetNoText", {PAM_ERROR_MSG, PAM_TEXT_INFO}, PAM_SUCCESS, {nullptr, nullptr}},
        ConversationCase{"MixedInOrder",
                         {PAM_TEXT_INFO, PAM_PROMPT_ECHO_ON, PAM_PROMPT_ECHO_OFF},
                         PAM_SUCCESS,
                         {nullptr, "alice", "pass:with:colons"}},
        ConversationCase{"UnknownStyle", {PAM_PROMPT_ECHO_OFF, 99}, PAM_CONV_ERR, {}},
        ConversationCase{"NoMessages", {}, PAM_CONV_ERR, {}}),
    [](const auto& info) { return std::string(info.param.title); });

// Without a PAM service pages and every operation go on without credentials.
TEST(NoPamService, EveryRequestGoesOn) {
  // Runs the real server with default arguments, so no PAM service is named. It has to be started
  // before its port is used.
  test::BinaryServer server;
  ASSERT_TRUE(server.Start());
  test::RawConnection conn(server.port());
  conn.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto page = conn.Read();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  // One connection serves both operations, so the first answer must leave it usable for the
  // second.
  HttpPtr http = test::ConnectIpp(server.port());
  for (ipp_op_t op : {IPP_OP_GET_JOBS, IPP_OP_GET_PRINTER_ATTRIBUTES}) {
    IppPtr request = test::NewIppRequest(op, server.port());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "someone");
    IppPtr response = test::DoIpp(http.get(), std::move(request));
    ASSERT_TRUE(response) << ippOpString(op);
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK) << ippOpString(op);
    // Clients learn from this attribute whether to send credentials, so it has to agree with the
    // open access seen above.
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
