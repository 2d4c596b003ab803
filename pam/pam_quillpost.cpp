// The PAM service module of the private print transport. The print server
// loads it for the service "quillpost-ipp"; it accepts only the user the
// server runs as, with the exact content of the server's secret file as
// password. It never logs, never prompts by itself and keeps no state:
// connection threads call it in parallel, each with its own PAM handle.

#include <fcntl.h>
#include <pwd.h>
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "secret_memory.h"
#include "unique_fd.h"

namespace {

using quillpost::pam::ConstantTimeDiffers;
using quillpost::pam::SecureWipe;
using quillpost::platform::UniqueFd;

// Names the secret file; the application sets it in the server's environment.
constexpr char kSecretFileVariable[] = "QUILLPOST_IPP_AUTH_FILE";
constexpr std::size_t kSecretLength = 64;
// One byte more than the secret so a file that grew shows as a long read.
constexpr std::size_t kSecretBufferSize = kSecretLength + 1;
constexpr std::size_t kPasswordEntryBufferSize = 16384;

// Holds the file content; zero-filled on creation and wiped on every way out.
class SecretBuffer {
 public:
  SecretBuffer() noexcept { SecureWipe(bytes_, sizeof bytes_); }
  ~SecretBuffer() { SecureWipe(bytes_, sizeof bytes_); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  unsigned char* data() noexcept { return bytes_; }
  static constexpr std::size_t size() noexcept { return kSecretBufferSize; }

 private:
  unsigned char bytes_[kSecretBufferSize];
};

// True when the open file is the process user's own regular file, readable
// and writable by that user alone, exactly as long as a secret.
bool IsTrustedSecretFile(int fd, uid_t uid) noexcept {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return false;
  if (info.st_uid != uid) return false;
  if ((info.st_mode & 0777) != 0600) return false;
  return info.st_size == static_cast<off_t>(kSecretLength);
}

// Checks the open secret file, reads it into a buffer that is wiped on every
// way out, and compares it with `token`, which already has exactly
// kSecretLength characters. Closes `file` before comparing.
int CompareWithSecretFile(UniqueFd& file, uid_t uid, const char* token) noexcept {
  SecretBuffer buffer;
  if (!IsTrustedSecretFile(file.get(), uid)) {
    file.Reset();
    return PAM_AUTH_ERR;
  }
  ssize_t got = read(file.get(), buffer.data(), buffer.size());
  file.Reset();
  if (got != static_cast<ssize_t>(kSecretLength)) return PAM_AUTH_ERR;
  return ConstantTimeDiffers(token, buffer.data(), kSecretLength) ? PAM_AUTH_ERR : PAM_SUCCESS;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int pam_sm_authenticate(pam_handle_t* pamh, int /*flags*/,
                                                               int /*argc*/,
                                                               const char** /*argv*/) {
  const char* path = getenv(kSecretFileVariable);
  if (path == nullptr) return PAM_AUTH_ERR;

  const uid_t uid = getuid();
  struct passwd entry;
  struct passwd* found = nullptr;
  char entry_buffer[kPasswordEntryBufferSize];
  if (getpwuid_r(uid, &entry, entry_buffer, sizeof entry_buffer, &found) != 0 || found == nullptr) {
    return PAM_AUTH_ERR;
  }
  // A server running as root would turn the secret into a root login.
  if (uid == 0) return PAM_AUTH_ERR;

  const void* user = nullptr;
  if (pam_get_item(pamh, PAM_USER, &user) != PAM_SUCCESS || user == nullptr) return PAM_AUTH_ERR;
  if (strcmp(static_cast<const char*>(user), found->pw_name) != 0) return PAM_AUTH_ERR;

  const char* token = nullptr;
  if (pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr) != PAM_SUCCESS || token == nullptr) {
    return PAM_AUTH_ERR;
  }
  // Checked before the file is touched, so a wrong-length guess costs no I/O.
  if (strlen(token) != kSecretLength) return PAM_AUTH_ERR;

  UniqueFd file(open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return PAM_AUTH_ERR;
  return CompareWithSecretFile(file, uid, token);
}

__attribute__((visibility("default"))) int pam_sm_acct_mgmt(pam_handle_t* /*pamh*/, int /*flags*/,
                                                            int /*argc*/, const char** /*argv*/) {
  return getuid() == 0 ? PAM_PERM_DENIED : PAM_SUCCESS;
}

__attribute__((visibility("default"))) int pam_sm_setcred(pam_handle_t* /*pamh*/, int /*flags*/,
                                                          int /*argc*/, const char** /*argv*/) {
  return PAM_SUCCESS;
}

}  // extern "C"
