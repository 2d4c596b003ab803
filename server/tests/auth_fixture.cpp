/*
 * Runs the server binary in a temporary directory of its own and turns credentials and IPP
 * messages into the byte strings that requests carry. Start() puts the directories and the secret
 * in place before it launches the process, and returns true once the port accepts connections. The
 * destructor stops the server before it removes the directory.
 */
#include "auth_fixture.h"

#include <cups/http.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillpost::test {

std::string BuildTreeServiceText() { return ReadFile(QP_PAM_BUILD_TREE_CONFIG); }

bool AuthServer::Start(const std::string& pam_service, const Account* account,
                       const std::string& secret, std::vector<std::string> extra_args) {
  dir_ = MakeTempDir("qp-auth");
  uid_ = account ? account->uid : getuid();
  gid_ = account ? account->gid : getgid();
  std::string spool = spool_dir();
  if (mkdir(spool.c_str(), 0700) != 0 || chown(dir_.c_str(), uid_, gid_) != 0 ||
      chmod(dir_.c_str(), 0700) != 0 || chown(spool.c_str(), uid_, gid_) != 0)
    return false;
  SetSecret(secret);

  port_ = FreeTcpPort();
  std::vector<std::string> argv;
  if (account) {
    // setpriv replaces itself with the server, so the process started here is the server and
    // receives SIGTERM directly.
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
            "--regid=" + std::to_string(gid_), "--clear-groups"};
  }
  argv.insert(argv.end(), {QP_SERVER_BINARY, "-vv", "-n", "localhost", "-p", std::to_string(port_),
                           "-d", spool});
  if (!pam_service.empty()) argv.insert(argv.end(), {"--pam-service", pam_service});
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  argv.push_back("Private Printer");

  RunOptions options;
  options.env["QUILLPOST_IPP_AUTH_FILE"] = dir_ + "/secret";
  if (!process_.Start(argv, options)) return false;
  return WaitForTcp("127.0.0.1", port_, std::chrono::milliseconds(5000));
}

void AuthServer::SetSecret(const std::string& secret) {
  // A new file moved into place, so a check never sees it half written.
  std::string path = dir_ + "/secret";
  WriteFile(path + ".new", secret, 0600);
  // Owner and mode are set before the rename; otherwise the server could meet a secret file it may
  // not read.
  chown((path + ".new").c_str(), uid_, gid_);
  chmod((path + ".new").c_str(), 0600);
  rename((path + ".new").c_str(), path.c_str());
}

AuthServer::~AuthServer() {
  if (process_.pid() > 0) {
    EXPECT_TRUE(process_.StopCleanly()) << "the server ends with status 0 on SIGTERM\n"
                                        << process_.Stderr();
  }
  if (!dir_.empty()) RemoveTree(dir_);
}

std::string Base64(const std::string& text) {
  // Room for padding and the final NUL: 10 characters get 13 + 8 = 21 bytes, and their encoding
  // takes 16 + 1.
  std::string out(text.size() * 4 / 3 + 8, '\0');
  httpEncode64_2(out.data(), static_cast<int>(out.size()), text.data(),
                 static_cast<int>(text.size()));
  out.resize(strlen(out.c_str()));
  return out;
}

std::string BasicAuthorization(const std::string& credentials) {
  return "Basic " + Base64(credentials);
}

std::string EncodeIpp(ipp_t* message) {
  std::string bytes;
  // Makes ippWriteIO() begin with the message header, whatever state the message was left in.
  ippSetState(message, IPP_STATE_IDLE);
  ippWriteIO(
      &bytes,
      [](void* context, ipp_uchar_t* buffer, size_t length) -> ssize_t {
        static_cast<std::string*>(context)->append(reinterpret_cast<char*>(buffer), length);
        return static_cast<ssize_t>(length);
      },
      1, nullptr, message);
  return bytes;
}

IppPtr DecodeIpp(const std::string& bytes) {
  struct Reader {
    const std::string* bytes;
    size_t at;
  } reader{&bytes, 0};
  IppPtr message(ippNew());
  ipp_state_t state = ippReadIO(
      &reader,
      [](void* context, ipp_uchar_t* buffer, size_t length) -> ssize_t {
        auto* r = static_cast<Reader*>(context);
        // At the end of the bytes this gives 0, so a truncated message never reaches
        // IPP_STATE_DATA and yields null.
        size_t n = std::min(length, r->bytes->size() - r->at);
        memcpy(buffer, r->bytes->data() + r->at, n);
        r->at += n;
        return static_cast<ssize_t>(n);
      },
      1, nullptr, message.get());
  if (state != IPP_STATE_DATA) return nullptr;
  return message;
}

}  // namespace quillpost::test
