// What the tests that authenticate through the real PAM module share: the
// unprivileged accounts the success paths run as (the module refuses root),
// session secrets, and PAM service files in /etc/pam.d.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quillpost::test {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The account "quillpost-test", created (as a system user without a home)
// when missing. Nullopt when it cannot be made.
std::optional<Account> UnprivilegedAccount();

// A further unprivileged account `name`, for tests of two users at once,
// made the same way when missing; removed on destruction if this made it.
class ExtraAccount {
 public:
  explicit ExtraAccount(const std::string& name);
  ~ExtraAccount();
  ExtraAccount(const ExtraAccount&) = delete;
  ExtraAccount& operator=(const ExtraAccount&) = delete;
  // Nullopt when the account cannot be made.
  const std::optional<Account>& account() const { return account_; }

 private:
  std::string name_;
  std::optional<Account> account_;
  bool created_ = false;
};

// 64 random lowercase hexadecimal digits, like the application's secret.
std::string RandomSecret();

// A PAM service of its own under a unique name in /etc/pam.d, holding
// `text`, removed again on destruction.
class PamServiceFile {
 public:
  explicit PamServiceFile(const std::string& text);
  ~PamServiceFile();
  PamServiceFile(const PamServiceFile&) = delete;
  PamServiceFile& operator=(const PamServiceFile&) = delete;
  const std::string& name() const { return name_; }
  std::string path() const { return "/etc/pam.d/" + name_; }

 private:
  std::string name_;
};

}  // namespace quillpost::test
