// HTTP Basic authentication through the real Linux-PAM library and the real
// module: the server binary runs as the unprivileged test account with a
// secret file, and a service file of the test's own in /etc/pam.d names the
// module in the build tree. Needs root to write /etc/pam.d and switch users.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "auth_fixture.h"
#include "server_client.h"

namespace quillpost {
namespace {

using test::RawConnection;

const std::string kHost = "Host: localhost\r\n";

// Credentials templates: "{user}" is the server's account, "{secret}" the
// secret file's content, "{wrong}" another 64-digit secret.
std::string Expand(std::string text, const std::string& user, const std::string& secret,
                   const std::string& wrong) {
  for (auto [key, value] : {std::pair<std::string, const std::string*>{"{user}", &user},
                            {"{secret}", &secret},
                            {"{wrong}", &wrong}}) {
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), *value);
  }
  return text;
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to write /etc/pam.d and switch users";
    account_ = test::UnprivilegedAccount();
    ASSERT_TRUE(account_) << "cannot create the test account";
    secret_ = test::RandomSecret();
    wrong_ = test::RandomSecret();
  }
  void TearDown() override {
    if (!server_) return;
    // Whatever was sent, neither the secret nor any credentials reach the
    // log, even at the highest verbosity.
    std::string log = server_->Stderr();
    for (const std::string& text : sent_) {
      EXPECT_EQ(log.find(text), std::string::npos) << "logged: " << text;
    }
  }

  // Starts the server with `service_text` installed as its PAM service.
  void StartServer(const std::string& service_text, bool as_root = false) {
    service_.emplace(service_text);
    server_.emplace();
    ASSERT_TRUE(server_->Start(service_->name(), as_root ? nullptr : &*account_, secret_));
    Remember(secret_);
    Remember(wrong_);
  }

  // Remembers a credentials text (and its Base64 form) the log must not show.
  void Remember(const std::string& credentials) {
    sent_.push_back(credentials);
    sent_.push_back(test::Base64(credentials));
  }

  std::string Authorization(const char* scheme, const std::string& credentials_template,
                            bool raw = false) {
    std::string credentials = Expand(credentials_template, account_->name, secret_, wrong_);
    Remember(credentials);
    return "Authorization: " + std::string(scheme) +
           (raw ? credentials : test::Base64(credentials)) + "\r\n";
  }

  std::string Get(const std::string& path, const std::string& authorization) {
    return "GET " + path + " HTTP/1.1\r\n" + kHost + authorization + "\r\n";
  }

  std::optional<test::Account> account_;
  std::string secret_, wrong_;
  std::optional<test::PamServiceFile> service_;
  std::optional<test::AuthServer> server_;
  std::vector<std::string> sent_;
};

struct GetCase {
  const char* title;
  const char* scheme;       // null: no Authorization field
  std::string credentials;  // template, sent in Base64 unless `raw`
  int status;
  const char* logged;  // a line the refusal prints, or ""
  bool raw = false;    // send `credentials` as they are
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.title; }

class AuthGetTable : public AuthTest, public ::testing::WithParamInterface<GetCase> {};

// A page request is answered with the check's status, and the connection
// stays open for the next request either way.
TEST_P(AuthGetTable, Answers) {
  const GetCase& c = GetParam();
  StartServer(test::BuildTreeServiceText());
  RawConnection conn(server_->port());
  ASSERT_TRUE(conn.connected());
  conn.Send(Get("/", c.scheme ? Authorization(c.scheme, c.credentials, c.raw) : ""));
  auto response = conn.Read();
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(response->status, c.status);
  if (c.status == 401) {
    EXPECT_EQ(response->Header("www-authenticate"), "Basic realm=\"" + service_->name() + "\"");
  }
  if (c.logged[0]) {
    EXPECT_TRUE(server_->WaitForLog(c.logged)) << server_->Stderr();
  }

  conn.Send(Get("/", Authorization("Basic ", "{user}:{secret}")));
  auto next = conn.Read();
  ASSERT_TRUE(next) << "connection not kept after " << c.status << "\n" << server_->Stderr();
  EXPECT_EQ(next->status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, AuthGetTable,
    ::testing::Values(
        GetCase{"NoAuthorization", nullptr, "", 401, ""},
        GetCase{"CorrectSecret", "Basic ", "{user}:{secret}", 200, ""},
        GetCase{"BlanksAfterBasic", "Basic  \t ", "{user}:{secret}", 200, ""},
        GetCase{"WrongSecret", "Basic ", "{user}:{wrong}", 401,
                "pam_authenticate() returned 7 (Authentication failure)\n"},
        GetCase{"SecretWithLineEnd", "Basic ", "{user}:{secret}\n", 401,
                "pam_authenticate() returned 7"},
        GetCase{"EmptyPassword", "Basic ", "{user}:", 401, "pam_authenticate() returned 7"},
        GetCase{"OtherUser", "Basic ", "root:{secret}", 401, "pam_authenticate() returned 7"},
        GetCase{"UserInOtherCase", "Basic ", "QUILLPOST-TEST:{secret}", 401,
                "pam_authenticate() returned 7"},
        GetCase{"BearerScheme", "Bearer ", "{user}:{secret}", 400,
                "Unsupported scheme in Authorization header.\n"},
        GetCase{"LowerCaseBasic", "basic ", "{user}:{secret}", 400,
                "Unsupported scheme in Authorization header.\n"},
        GetCase{"NoBlankAfterBasic", "Basic", "{user}:{secret}", 400,
                "Unsupported scheme in Authorization header.\n"},
        GetCase{"NoColon", "Basic ", "{user}{secret}", 400,
                "No password in Authorization header.\n"},
        GetCase{"EmptyUser", "Basic ", ":{secret}", 400, "No username in Authorization header.\n"},
        GetCase{"NotBase64", "Basic ", "!!!!", 400, "No password in Authorization header.\n", true},
        // Only 255 decoded bytes are kept: the cut password is not the secret.
        GetCase{"LongerThanTheBuffer", "Basic ", "{user}:{secret}" + std::string(1000, 'x'), 401,
                "pam_authenticate() returned 7"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(AuthTest, IconAndHeadNeedNoCredentials) {
  StartServer(test::BuildTreeServiceText());
  RawConnection conn(server_->port());
  conn.Send("GET /icon.png HTTP/1.1\r\n" + kHost + "\r\n");
  auto icon = conn.Read();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  conn.Send("HEAD / HTTP/1.1\r\n" + kHost + "\r\n");
  auto head = conn.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
}

// The secret file may hold colons; only the first colon of the credentials
// separates the user, so the whole 64 characters must reach the module.
TEST_F(AuthTest, PasswordWithColonsReachesPamWhole) {
  secret_ = "0:1:2:3:" + secret_.substr(8, 48) + "::abc:de";
  ASSERT_EQ(secret_.size(), 64u);
  StartServer(test::BuildTreeServiceText());
  RawConnection conn(server_->port());
  conn.Send(Get("/", Authorization("Basic ", "{user}:{secret}")));
  auto response = conn.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200) << server_->Stderr();
}

// Every request runs the whole PAM sequence: nothing is remembered between
// requests on one connection, so a replaced secret takes effect at once.
TEST_F(AuthTest, EveryRequestIsCheckedAfresh) {
  StartServer(test::BuildTreeServiceText());
  RawConnection conn(server_->port());
  const std::string old_secret = secret_;
  for (int i = 0; i < 2; ++i) {
    conn.Send(Get("/", Authorization("Basic ", "{user}:{secret}")));
    auto response = conn.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
  secret_ = test::RandomSecret();
  Remember(secret_);
  server_->SetSecret(secret_);

  conn.Send(Get("/", "Authorization: " +
                         test::BasicAuthorization(account_->name + ":" + old_secret) + "\r\n"));
  auto stale = conn.Read();
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 401);
  conn.Send(Get("/", Authorization("Basic ", "{user}:{secret}")));
  auto fresh = conn.Read();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
}

// The module refuses a server running as root, whatever the credentials.
TEST_F(AuthTest, ServerRunningAsRootIsRefused) {
  StartServer(test::BuildTreeServiceText(), /*as_root=*/true);
  RawConnection conn(server_->port());
  conn.Send(Get("/", Authorization("Basic ", "root:{secret}")));
  auto response = conn.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 401);
  EXPECT_TRUE(server_->WaitForLog("pam_authenticate() returned 7 (Authentication failure)\n"));
}

// An account stage that refuses the user is a server-side failure.
TEST_F(AuthTest, AccountStageRefusalIsServerError) {
  std::string text = test::BuildTreeServiceText();
  std::string kept;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind("account", 0) != 0) kept += line + "\n";
  }
  StartServer(kept + "account required pam_deny.so\n");
  RawConnection conn(server_->port());
  conn.Send(Get("/", Authorization("Basic ", "{user}:{secret}")));
  auto response = conn.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_TRUE(server_->WaitForLog("pam_acct_mgmt() returned ")) << server_->Stderr();
}

// IPP over POST: every operation but Get-Printer-Attributes is checked, and
// a refusal closes the connection.
struct IppCase {
  const char* title;
  ipp_op_t operation;
  const char* scheme;       // null: no Authorization field
  const char* credentials;  // template, sent in Base64
  int http_status;
  ipp_status_t ipp_status;  // when the HTTP status is 200
};

void PrintTo(const IppCase& c, std::ostream* os) { *os << c.title; }

class AuthIppTable : public AuthTest, public ::testing::WithParamInterface<IppCase> {};

TEST_P(AuthIppTable, Answers) {
  const IppCase& c = GetParam();
  StartServer(test::BuildTreeServiceText());
  IppPtr request = test::NewIppRequest(c.operation, server_->port());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "someone");
  std::string body = test::EncodeIpp(request.get());
  // An Apple raster header, so the server can type the document.
  if (c.operation == IPP_OP_PRINT_JOB) body += std::string("UNIRAST\0", 8) + "a document\n";

  RawConnection conn(server_->port());
  ASSERT_TRUE(conn.connected());
  conn.Send("POST /ipp/print HTTP/1.1\r\n" + kHost +
            "Content-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n" + (c.scheme ? Authorization(c.scheme, c.credentials) : "") + "\r\n" + body);
  auto response = conn.Read();
  ASSERT_TRUE(response) << "no answer";
  ASSERT_EQ(response->status, c.http_status);
  if (c.http_status != 200) {
    if (c.http_status == 401) {
      EXPECT_EQ(response->Header("www-authenticate"), "Basic realm=\"" + service_->name() + "\"");
    }
    EXPECT_TRUE(conn.WaitClosed(3000)) << "connection not closed";
    return;
  }
  IppPtr answer = test::DecodeIpp(response->body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(ippGetStatusCode(answer.get()), c.ipp_status) << test::StatusMessage(answer.get());
  if (c.operation == IPP_OP_GET_PRINTER_ATTRIBUTES) {
    ipp_attribute_t* methods =
        ippFindAttribute(answer.get(), "uri-authentication-supported", IPP_TAG_KEYWORD);
    ASSERT_TRUE(methods);
    EXPECT_STREQ(ippGetString(methods, 0, nullptr), "basic");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, AuthIppTable,
    ::testing::Values(
        IppCase{"PrinterAttributesWithout", IPP_OP_GET_PRINTER_ATTRIBUTES, nullptr, "", 200,
                IPP_STATUS_OK},
        IppCase{"PrinterAttributesWithWrongSecret", IPP_OP_GET_PRINTER_ATTRIBUTES, "Basic ",
                "{user}:{wrong}", 200, IPP_STATUS_OK},
        IppCase{"GetJobsWithout", IPP_OP_GET_JOBS, nullptr, "", 401, IPP_STATUS_OK},
        IppCase{"GetJobsWithSecret", IPP_OP_GET_JOBS, "Basic ", "{user}:{secret}", 200,
                IPP_STATUS_OK},
        IppCase{"GetJobsWithWrongSecret", IPP_OP_GET_JOBS, "Basic ", "{user}:{wrong}", 401,
                IPP_STATUS_OK},
        IppCase{"GetJobsBearer", IPP_OP_GET_JOBS, "Bearer ", "{user}:{secret}", 400, IPP_STATUS_OK},
        IppCase{"GetJobsEmptyUser", IPP_OP_GET_JOBS, "Basic ", ":{secret}", 400, IPP_STATUS_OK},
        IppCase{"PrintJobWithout", IPP_OP_PRINT_JOB, nullptr, "", 401, IPP_STATUS_OK},
        IppCase{"PrintJobWithSecret", IPP_OP_PRINT_JOB, "Basic ", "{user}:{secret}", 200,
                IPP_STATUS_OK},
        IppCase{"PrintJobWithWrongSecret", IPP_OP_PRINT_JOB, "Basic ", "{user}:{wrong}", 401,
                IPP_STATUS_OK},
        IppCase{"CancelMyJobsWithout", IPP_OP_CANCEL_MY_JOBS, nullptr, "", 401, IPP_STATUS_OK},
        IppCase{"CancelMyJobsWithSecret", IPP_OP_CANCEL_MY_JOBS, "Basic ", "{user}:{secret}", 200,
                IPP_STATUS_OK},
        IppCase{"CancelMyJobsWithWrongSecret", IPP_OP_CANCEL_MY_JOBS, "Basic ", "{user}:{wrong}",
                401, IPP_STATUS_OK}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace quillpost
