// HTTP Basic credentials checked through PAM, once per request and with no
// cache, so every request proves the secret again.
#include "request_authentication.h"

#include <security/pam_appl.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "client.h"
#include "pam_conversation.h"
#include "server_log.h"
#include "server_settings.h"

namespace quillpost {
namespace {

// The decoded credentials hold the secret: wipe them on every way out.
struct WipedCredentials : Credentials {
  // Zeroed first, so the search for the colon meets a terminated, empty string even if decoding
  // stores nothing.
  WipedCredentials() { explicit_bzero(username, sizeof(username)); }
  ~WipedCredentials() { explicit_bzero(username, sizeof(username)); }
  WipedCredentials(const WipedCredentials&) = delete;
  WipedCredentials& operator=(const WipedCredentials&) = delete;
};

// unique_ptr calls this for non-null handles only, so a pam_start() that yields no handle is not
// followed by pam_end().
struct PamEnd {
  void operator()(pam_handle_t* handle) const { pam_end(handle, 0); }
};
using PamHandlePtr = std::unique_ptr<pam_handle_t, PamEnd>;

}  // namespace

http_status_t authenticate_request(Client& client) {
  if (!PAMService) return HTTP_STATUS_CONTINUE;

  const char* authorization = httpGetField(client.conn.get(), HTTP_FIELD_AUTHORIZATION);
  if (!authorization || !*authorization) return HTTP_STATUS_UNAUTHORIZED;

  if (strncmp(authorization, "Basic ", 6)) {
    log_printf("Unsupported scheme in Authorization header.\n");
    return HTTP_STATUS_BAD_REQUEST;
  }
  // Steps over "Basic" but not its space; the loop takes that along with any further blanks before
  // the Base64 text.
  authorization += 5;
  while (isspace(static_cast<unsigned char>(*authorization))) ++authorization;

  WipedCredentials credentials;
  // Passes the buffer's size in, which bounds the decoding, and receives the decoded length.
  int length = static_cast<int>(sizeof(credentials.username));
  httpDecode64_2(credentials.username, &length, authorization);

  // Only the first colon separates: "bob:a:b" gives user "bob" and password "a:b". An empty
  // password passes on to PAM, an empty user name does not.
  char* colon = strchr(credentials.username, ':');
  if (!colon) {
    log_printf("No password in Authorization header.\n");
    return HTTP_STATUS_BAD_REQUEST;
  }
  *colon = '\0';
  credentials.password = colon + 1;
  if (!credentials.username[0]) {
    log_printf("No username in Authorization header.\n");
    return HTTP_STATUS_BAD_REQUEST;
  }

  // Declared after the credentials and before the handle, so pam_end() runs while both still exist
  // and the wipe comes last. The cast matters because pam_func turns the void pointer back into
  // Credentials.
  pam_conv conversation{pam_func, static_cast<Credentials*>(&credentials)};
  pam_handle_t* started = nullptr;
  int code = pam_start(PAMService, credentials.username, &conversation, &started);
  PamHandlePtr handle(started);
  if (code != PAM_SUCCESS) {
    log_printf("pam_start() returned %d (%s)\n", code, pam_strerror(started, code));
    return HTTP_STATUS_SERVER_ERROR;
  }

  code = pam_authenticate(handle.get(), PAM_SILENT);
  if (code != PAM_SUCCESS) {
    log_printf("pam_authenticate() returned %d (%s)\n", code, pam_strerror(handle.get(), code));
    return HTTP_STATUS_UNAUTHORIZED;
  }

  // Reached only once the password is accepted: PAM now decides whether the account may be used,
  // for example that it has not expired. A refusal here answers 500, a failed password 401.
  code = pam_acct_mgmt(handle.get(), PAM_SILENT);
  if (code != PAM_SUCCESS) {
    log_printf("pam_acct_mgmt() returned %d (%s)\n", code, pam_strerror(handle.get(), code));
    return HTTP_STATUS_SERVER_ERROR;
  }
  return HTTP_STATUS_CONTINUE;
}

}  // namespace quillpost
