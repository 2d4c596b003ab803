// The module as the print server meets it: the real Linux-PAM library loads
// it through a service file in /etc/pam.d, and a driver program runs the
// authentication, account and credential stages as an unprivileged user.
// These tests need root (to write the service file and switch users).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_account.h"

namespace quillpost::test {
namespace {

constexpr char kTestUser[] = "quillpost-test";
constexpr char kSecretFileVariable[] = "QUILLPOST_IPP_AUTH_FILE";

// The unprivileged account the success paths run as, created when missing.
std::optional<passwd> TestUser() {
  std::optional<Account> account = UnprivilegedAccount();
  const passwd* entry = account ? getpwnam(account->name.c_str()) : nullptr;
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

// A PAM service of our own in /etc/pam.d naming the module in the build
// tree, with `module_arguments` after the module's name.
std::string ServiceText(const std::string& module_arguments) {
  std::string text = ReadFile(QP_PAM_BUILD_TREE_CONFIG);
  if (!module_arguments.empty()) {
    const std::string module = "pam-quillpost.so";
    for (auto at = text.find(module); at != std::string::npos; at = text.find(module, at)) {
      text.insert(at + module.size(), " " + module_arguments);
      at += module.size();
    }
  }
  return text;
}

// Reports whether anything opened one file while it was watched.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool Opened() const {
    alignas(inotify_event) char events[4096];
    return read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

struct DriverRun {
  std::map<std::string, std::string> results;  // stage -> PAM result name
  RunResult process;
};

struct DriverOptions {
  std::string service;
  std::string user;                        // the PAM user
  std::string password;                    // answered to the password prompt
  std::optional<std::string> secret_file;  // QUILLPOST_IPP_AUTH_FILE, unset when empty
  const passwd* run_as = nullptr;          // null: run as the test process's user
  bool read_any_file = false;              // keep the power to read files of others
  bool setcred_only = false;               // run only the credential stage
};

DriverRun RunDriver(const DriverOptions& options) {
  std::vector<std::string> argv;
  if (options.run_as != nullptr) {
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(options.run_as->pw_uid),
            "--regid=" + std::to_string(options.run_as->pw_gid), "--clear-groups"};
    if (options.read_any_file) {
      argv.push_back("--inh-caps=+dac_read_search");
      argv.push_back("--ambient-caps=+dac_read_search");
    }
  }
  argv.insert(argv.end(), {QP_PAM_DRIVER, options.service, options.user});
  if (options.setcred_only) argv.push_back("setcred-only");

  RunOptions run;
  run.clear_env = true;
  run.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = getenv(name)) run.env[name] = value;
  }
  if (options.secret_file) run.env[kSecretFileVariable] = *options.secret_file;
  run.stdin_data = options.password;

  DriverRun result;
  result.process = RunProcess(argv, run);
  std::istringstream lines(result.process.out);
  std::string stage, code;
  while (lines >> stage >> code) result.results[stage] = code;
  return result;
}

void ExpectCredentialStagesSucceed(const DriverRun& run) {
  for (const char* stage :
       {"setcred-establish", "setcred-delete", "setcred-reinitialize", "setcred-refresh"}) {
    EXPECT_EQ(run.results.count(stage) ? run.results.at(stage) : "missing", "PAM_SUCCESS") << stage;
  }
}

enum class SecretFile {
  kCorrect,
  kUnset,    // variable not in the environment
  kMissing,  // variable names no file
  kMode0640,
  kMode0400,
  kSymlink,     // a link to a correct file
  kOtherOwner,  // right content and mode, owned by root
  kLineEnd,     // 65 bytes: the secret and a newline
  kFifo,
};

enum class Token { kExact, kShort, kLong, kLastByteDiffers };

struct Case {
  const char* name;
  SecretFile file;
  Token token;
  bool user_case_differs;
  const char* module_arguments;
  const char* expected;
  std::optional<bool> file_opened;  // whether the module opens the secret file
};

class PamModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to write /etc/pam.d and switch users";
    user_ = TestUser();
    ASSERT_TRUE(user_) << "cannot create the user " << kTestUser;
    dir_ = MakeTempDir("qp-pam");
    ASSERT_EQ(chown(dir_.c_str(), user_->pw_uid, user_->pw_gid), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    secret_ = RandomSecret();
  }
  void TearDown() override {
    if (!dir_.empty()) RemoveTree(dir_);
  }

  // Writes `content` to a file in the test directory owned by `owner`.
  std::string MakeFile(const std::string& name, const std::string& content, int mode, uid_t owner,
                       gid_t group) {
    std::string path = dir_ + "/" + name;
    WriteFile(path, content, mode);
    EXPECT_EQ(chown(path.c_str(), owner, group), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  std::optional<passwd> user_;
  std::string dir_;
  std::string secret_;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PamModuleCaseTest : public PamModuleTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PamModuleCaseTest, AuthenticatesOnlyTheServerUserWithTheSecret) {
  const Case& c = GetParam();
  const uid_t uid = user_->pw_uid;
  const gid_t gid = user_->pw_gid;

  std::optional<std::string> variable;
  std::string watched;  // the file whose content is the secret, if any
  switch (c.file) {
    case SecretFile::kCorrect:
      watched = MakeFile("secret", secret_, 0600, uid, gid);
      break;
    case SecretFile::kUnset:
      break;
    case SecretFile::kMissing:
      variable = dir_ + "/absent";
      break;
    case SecretFile::kMode0640:
      watched = MakeFile("secret", secret_, 0640, uid, gid);
      break;
    case SecretFile::kMode0400:
      watched = MakeFile("secret", secret_, 0400, uid, gid);
      break;
    case SecretFile::kSymlink:
      watched = MakeFile("secret", secret_, 0600, uid, gid);
      variable = dir_ + "/link";
      ASSERT_EQ(symlink(watched.c_str(), variable->c_str()), 0);
      ASSERT_EQ(lchown(variable->c_str(), uid, gid), 0);
      break;
    case SecretFile::kOtherOwner:
      watched = MakeFile("secret", secret_, 0600, 0, 0);
      break;
    case SecretFile::kLineEnd:
      watched = MakeFile("secret", secret_ + "\n", 0600, uid, gid);
      break;
    case SecretFile::kFifo:
      watched = dir_ + "/secret";
      ASSERT_EQ(mkfifo(watched.c_str(), 0600), 0);
      ASSERT_EQ(chown(watched.c_str(), uid, gid), 0);
      break;
  }
  if (!variable && c.file != SecretFile::kUnset) variable = watched;
  const std::string before =
      watched.empty() || c.file == SecretFile::kFifo ? "" : ReadFile(watched);

  std::string password = secret_;
  switch (c.token) {
    case Token::kExact:
      break;
    case Token::kShort:
      password.pop_back();
      break;
    case Token::kLong:
      password += "0";
      break;
    case Token::kLastByteDiffers:
      password.back() = password.back() == '0' ? '1' : '0';
      break;
  }
  std::string pam_user = user_->pw_name;
  if (c.user_case_differs) pam_user[0] = static_cast<char>(toupper(pam_user[0]));

  PamServiceFile service(ServiceText(c.module_arguments));
  std::optional<OpenWatch> watch;
  if (!watched.empty()) watch.emplace(watched);
  DriverRun run = RunDriver({.service = service.name(),
                             .user = pam_user,
                             .password = password,
                             .secret_file = variable,
                             .run_as = &*user_,
                             .read_any_file = c.file == SecretFile::kOtherOwner});

  ASSERT_EQ(run.process.exit_status, 0) << run.process.out << run.process.err;
  EXPECT_EQ(run.results["authenticate"], c.expected);
  // The account stage looks only at the process's user, never at the PAM user.
  EXPECT_EQ(run.results["acct_mgmt"], "PAM_SUCCESS");
  // After a failed authentication PAM itself reports the remembered failure
  // for the credential stage; the module's own answer is tested below.
  if (std::string(c.expected) == "PAM_SUCCESS") ExpectCredentialStagesSucceed(run);
  if (c.file_opened && watch) {
    EXPECT_EQ(watch->Opened(), *c.file_opened);
  }
  EXPECT_EQ(run.process.out.find(secret_.substr(0, 16)), std::string::npos);
  EXPECT_EQ(run.process.err.find(secret_.substr(0, 16)), std::string::npos);
  if (!before.empty()) {
    EXPECT_EQ(ReadFile(watched), before) << "the module never writes the file";
  }
}

// clang-format off
const Case kCases[] = {
  {"Correct",            SecretFile::kCorrect,    Token::kExact,           false, "",              "PAM_SUCCESS",  true},
  {"ArgumentsIgnored",   SecretFile::kCorrect,    Token::kExact,           false, "debug junk=1",  "PAM_SUCCESS",  true},
  {"VariableUnset",      SecretFile::kUnset,      Token::kExact,           false, "",              "PAM_AUTH_ERR", std::nullopt},
  {"MissingFile",        SecretFile::kMissing,    Token::kExact,           false, "",              "PAM_AUTH_ERR", std::nullopt},
  {"Mode0640",           SecretFile::kMode0640,   Token::kExact,           false, "",              "PAM_AUTH_ERR", true},
  {"Mode0400",           SecretFile::kMode0400,   Token::kExact,           false, "",              "PAM_AUTH_ERR", true},
  {"Symlink",            SecretFile::kSymlink,    Token::kExact,           false, "",              "PAM_AUTH_ERR", false},
  {"OtherOwner",         SecretFile::kOtherOwner, Token::kExact,           false, "",              "PAM_AUTH_ERR", true},
  {"FileWithLineEnd",    SecretFile::kLineEnd,    Token::kExact,           false, "",              "PAM_AUTH_ERR", true},
  {"Fifo",               SecretFile::kFifo,       Token::kExact,           false, "",              "PAM_AUTH_ERR", true},
  {"Token63",            SecretFile::kCorrect,    Token::kShort,           false, "",              "PAM_AUTH_ERR", false},
  {"Token65",            SecretFile::kCorrect,    Token::kLong,            false, "",              "PAM_AUTH_ERR", false},
  {"LastByteDiffers",    SecretFile::kCorrect,    Token::kLastByteDiffers, false, "",              "PAM_AUTH_ERR", true},
  {"UserCaseDiffers",    SecretFile::kCorrect,    Token::kExact,           true,  "",              "PAM_AUTH_ERR", false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, PamModuleCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A print server running as root would make the secret a root login: both
// the authentication and the account stage refuse, even with a perfect file.
TEST_F(PamModuleTest, RootIsRefusedByBothStages) {
  std::string path = MakeFile("secret", secret_, 0600, 0, 0);
  PamServiceFile service(ServiceText(""));
  DriverRun run = RunDriver(
      {.service = service.name(), .user = "root", .password = secret_, .secret_file = path});

  ASSERT_EQ(run.process.exit_status, 0) << run.process.out << run.process.err;
  EXPECT_EQ(run.results["authenticate"], "PAM_AUTH_ERR");
  EXPECT_EQ(run.results["acct_mgmt"], "PAM_PERM_DENIED");
  EXPECT_EQ(run.process.out.find(secret_.substr(0, 16)), std::string::npos);
  EXPECT_EQ(run.process.err.find(secret_.substr(0, 16)), std::string::npos);
}

// The credential stage does nothing and succeeds whoever asks, with any flag,
// any module arguments and whether or not a secret file is named.
TEST_F(PamModuleTest, CredentialStageAlwaysSucceeds) {
  std::string path = MakeFile("secret", secret_, 0600, user_->pw_uid, user_->pw_gid);
  const struct {
    const char* label;
    const passwd* run_as;
    const char* pam_user;
    std::optional<std::string> secret_file;
    const char* module_arguments;
  } kVariants[] = {
      {"server user", &*user_, kTestUser, path, ""},
      {"root", nullptr, "root", path, ""},
      {"another PAM user, no file", &*user_, "nobody", std::nullopt, ""},
      {"module arguments", &*user_, kTestUser, path, "debug junk=1"},
  };
  for (const auto& variant : kVariants) {
    SCOPED_TRACE(variant.label);
    PamServiceFile service(ServiceText(variant.module_arguments));
    DriverRun run = RunDriver({.service = service.name(),
                               .user = variant.pam_user,
                               .password = secret_,
                               .secret_file = variant.secret_file,
                               .run_as = variant.run_as,
                               .setcred_only = true});
    ASSERT_EQ(run.process.exit_status, 0) << run.process.out << run.process.err;
    EXPECT_EQ(run.results.count("authenticate"), 0u);
    ExpectCredentialStagesSucceed(run);
  }
}

}  // namespace
}  // namespace quillpost::test
