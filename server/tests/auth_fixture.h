// What the authentication tests share: the unprivileged account the server
// runs as (the PAM module refuses root), PAM service files in /etc/pam.d,
// and the real server binary started as that account with a secret file.
#pragma once

#include <cups/ipp.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "cups_ptr.h"
#include "process.h"
#include "test_account.h"

namespace quillpost::test {

// The service configuration generated in the build tree, naming the module
// there for both the auth and the account stage.
std::string BuildTreeServiceText();

// The server binary on a free loopback port, at verbosity 2, run as
// `account` through setpriv (or as this process's user when null), with
// QUILLPOST_IPP_AUTH_FILE naming a 0600 secret file of that account and a
// spool directory the account may write.
class AuthServer {
 public:
  AuthServer() = default;
  AuthServer(const AuthServer&) = delete;
  AuthServer& operator=(const AuthServer&) = delete;
  ~AuthServer();

  bool Start(const std::string& pam_service, const Account* account, const std::string& secret,
             std::vector<std::string> extra_args = {});
  // Replaces the secret file's content; the next check reads it afresh.
  void SetSecret(const std::string& secret);
  int port() const { return port_; }
  std::string spool_dir() const { return dir_ + "/spool"; }
  std::string Stderr() const { return process_.Stderr(); }
  bool WaitForLog(const std::string& text) {
    return process_.WaitForStderr(text, std::chrono::milliseconds(5000));
  }

 private:
  std::string dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int port_ = 0;
  BackgroundProcess process_;
};

// "Basic " and the Base64 form of `credentials`.
std::string BasicAuthorization(const std::string& credentials);
std::string Base64(const std::string& text);

// The wire form of an IPP message, and back.
std::string EncodeIpp(ipp_t* message);
IppPtr DecodeIpp(const std::string& bytes);

}  // namespace quillpost::test
