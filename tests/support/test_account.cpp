#include "test_account.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "process.h"

namespace quillpost::test {

std::optional<Account> UnprivilegedAccount() {
  constexpr char kName[] = "quillpost-test";
  if (getpwnam(kName) == nullptr) {
    // Parallel test processes may race on useradd; only the outcome counts.
    RunProcess({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                kName});
  }
  const passwd* entry = getpwnam(kName);
  if (entry == nullptr) return std::nullopt;
  return Account{entry->pw_name, entry->pw_uid, entry->pw_gid};
}

std::string RandomSecret() {
  std::random_device random;
  std::string secret;
  for (int i = 0; i < 64; ++i) secret += "0123456789abcdef"[random() % 16];
  return secret;
}

PamServiceFile::PamServiceFile(const std::string& text) {
  static std::atomic<int> counter{0};
  name_ = "quillpost-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  WriteFile(path(), text, 0644);
}

PamServiceFile::~PamServiceFile() { unlink(path().c_str()); }

}  // namespace quillpost::test
