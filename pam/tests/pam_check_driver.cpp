// Runs one PAM transaction the way the print server does: starts a service
// for a user, answers password prompts with standard input (taken whole, no
// line end removed), then runs the authentication, account and credential
// stages. Prints one line per stage, "<stage> <PAM result name>", and never
// the password. With "setcred-only", only the credential stage runs, on a
// fresh handle, so its result is the modules' own rather than the outcome
// PAM remembers from authentication.
// Usage: pam_check_driver SERVICE USER [setcred-only] < password
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

namespace {

const char* ResultName(int code) {
  switch (code) {
    case PAM_SUCCESS:
      return "PAM_SUCCESS";
    case PAM_AUTH_ERR:
      return "PAM_AUTH_ERR";
    case PAM_PERM_DENIED:
      return "PAM_PERM_DENIED";
    case PAM_USER_UNKNOWN:
      return "PAM_USER_UNKNOWN";
    case PAM_CRED_ERR:
      return "PAM_CRED_ERR";
    case PAM_CRED_INSUFFICIENT:
      return "PAM_CRED_INSUFFICIENT";
    case PAM_AUTHINFO_UNAVAIL:
      return "PAM_AUTHINFO_UNAVAIL";
    case PAM_MAXTRIES:
      return "PAM_MAXTRIES";
    case PAM_ACCT_EXPIRED:
      return "PAM_ACCT_EXPIRED";
    case PAM_NEW_AUTHTOK_REQD:
      return "PAM_NEW_AUTHTOK_REQD";
    case PAM_SYSTEM_ERR:
      return "PAM_SYSTEM_ERR";
    case PAM_SERVICE_ERR:
      return "PAM_SERVICE_ERR";
    case PAM_OPEN_ERR:
      return "PAM_OPEN_ERR";
    case PAM_SYMBOL_ERR:
      return "PAM_SYMBOL_ERR";
    case PAM_CONV_ERR:
      return "PAM_CONV_ERR";
    case PAM_BUF_ERR:
      return "PAM_BUF_ERR";
    case PAM_ABORT:
      return "PAM_ABORT";
    case PAM_IGNORE:
      return "PAM_IGNORE";
    default:
      return "PAM_UNKNOWN_RESULT";
  }
}

struct Credentials {
  std::string user;
  std::string password;
};

// Answers like the print server's conversation: hidden prompts get the
// password, echoed prompts the user name, informational messages nothing.
// PAM takes ownership of the responses and frees them with free().
int Converse(int count, const struct pam_message** messages, struct pam_response** responses,
             void* data) {
  const auto* credentials = static_cast<const Credentials*>(data);
  auto* slots = static_cast<pam_response*>(calloc(count, sizeof(pam_response)));
  if (slots == nullptr) return PAM_CONV_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        slots[i].resp = strdup(credentials->password.c_str());
        break;
      case PAM_PROMPT_ECHO_ON:
        slots[i].resp = strdup(credentials->user.c_str());
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        for (int j = 0; j < i; ++j) free(slots[j].resp);
        free(slots);
        return PAM_CONV_ERR;
    }
  }
  *responses = slots;
  return PAM_SUCCESS;
}

struct PamEnd {
  void operator()(pam_handle_t* handle) const { pam_end(handle, PAM_SUCCESS); }
};
using PamHandle = std::unique_ptr<pam_handle_t, PamEnd>;

}  // namespace

int main(int argc, char** argv) {
  const bool setcred_only = argc == 4 && std::strcmp(argv[3], "setcred-only") == 0;
  if (argc != 3 && !setcred_only) {
    std::fputs("usage: pam_check_driver SERVICE USER [setcred-only] < password\n", stderr);
    return 2;
  }
  Credentials credentials{argv[2], std::string(std::istreambuf_iterator<char>(std::cin), {})};
  struct pam_conv conversation = {Converse, &credentials};

  pam_handle_t* raw = nullptr;
  int started = pam_start(argv[1], credentials.user.c_str(), &conversation, &raw);
  PamHandle handle(raw);
  if (started != PAM_SUCCESS) {
    std::printf("start %s\n", ResultName(started));
    return 3;
  }
  if (!setcred_only) {
    std::printf("authenticate %s\n", ResultName(pam_authenticate(handle.get(), PAM_SILENT)));
    std::printf("acct_mgmt %s\n", ResultName(pam_acct_mgmt(handle.get(), PAM_SILENT)));
  }
  const struct {
    const char* name;
    int flag;
  } kCredentialFlags[] = {{"establish", PAM_ESTABLISH_CRED},
                          {"delete", PAM_DELETE_CRED},
                          {"reinitialize", PAM_REINITIALIZE_CRED},
                          {"refresh", PAM_REFRESH_CRED}};
  for (const auto& entry : kCredentialFlags) {
    std::printf("setcred-%s %s\n", entry.name,
                ResultName(pam_setcred(handle.get(), entry.flag | PAM_SILENT)));
  }
  return 0;
}
