#include "test_account.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "process.h"

namespace quillpost::test {

namespace {

std::optional<Account> Find(const std::string& name) {
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  return Account{entry->pw_name, entry->pw_uid, entry->pw_gid};
}

// A system user without a home; true when this call added it.
bool Create(const std::string& name) {
  if (Find(name)) return false;
  // Parallel test processes may race on useradd; only the outcome counts.
  std::vector<std::string> argv{"/usr/sbin/useradd", "--system", "--no-create-home", "--shell",
                                "/usr/sbin/nologin"};
  // Names a user may have although useradd would not make them by default.
  if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") != std::string::npos) {
    argv.push_back("--badname");
  }
  argv.push_back(name);
  return RunProcess(argv).exit_status == 0;
}

}  // namespace

std::optional<Account> UnprivilegedAccount() {
  constexpr char kName[] = "quillpost-test";
  Create(kName);
  return Find(kName);
}

ExtraAccount::ExtraAccount(const std::string& name) : name_(name) {
  created_ = Create(name);
  account_ = Find(name);
}

ExtraAccount::~ExtraAccount() {
  if (!created_) return;
  // userdel refuses while a process of the user still runs; a server killed
  // a moment ago may not have gone yet.
  for (int i = 0; i < 50; ++i) {
    if (RunProcess({"/usr/sbin/userdel", name_}).exit_status == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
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
