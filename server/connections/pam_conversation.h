// The PAM conversation of one HTTP Basic check: it answers the password and
// user-name prompts from the decoded credentials.
#pragma once

#include <security/pam_appl.h>

namespace quillpost {

// Decoded "user:password" credentials, cut at the first colon: `username`
// holds the user name and `password` points into the same buffer, just past
// the cut. Lives on the checking thread's stack for one check only.
struct Credentials {
  char username[256];
  char* password = nullptr;
};

// PAM conversation function; `appdata` is the Credentials of the check.
// Echo-off prompts get a copy of the password, echo-on prompts a copy of the
// user name, error and info messages no text. PAM takes ownership of
// `*responses` on PAM_SUCCESS; an unknown style or a failed allocation gives
// PAM_CONV_ERR and hands back nothing.
int pam_func(int count, const pam_message** messages, pam_response** responses, void* appdata);

}  // namespace quillpost
