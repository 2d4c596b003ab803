/*
 * Answers PAM's prompts for one credential check: pam_func fills a zeroed array, one slot per
 * message, with copies of the credentials, and ResponseSlots wipes and frees that array unless it
 * is released to PAM at the end.
 */
#include "pam_conversation.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillpost {
namespace {

// PAM frees the responses and their texts with free(), so they come from
// malloc. Until they are handed over, this owner wipes and frees them.
struct ResponseSlots {
  // Kept here because the bare array pointer handed to the deleter carries no length.
  int count;
  void operator()(pam_response* slots) const {
    for (int i = 0; i < count; ++i) {
      if (char* text = slots[i].resp) {
        explicit_bzero(text, strlen(text));
        free(text);
      }
    }
    free(slots);
  }
};

}  // namespace

int pam_func(int count, const pam_message** messages, pam_response** responses, void* appdata) {
  if (count <= 0 || !messages || !responses || !appdata) return PAM_CONV_ERR;
  const auto* credentials = static_cast<const Credentials*>(appdata);

  std::unique_ptr<pam_response, ResponseSlots> slots(
      static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response))),
      ResponseSlots{count});
  if (!slots) return PAM_CONV_ERR;

  for (int i = 0; i < count; ++i) {
    const char* answer = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        answer = credentials->password;
        break;
      case PAM_PROMPT_ECHO_ON:
        answer = credentials->username;
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        // Returning destroys `slots`: with a password copied for message 0 and an unknown style in
        // message 1, slot 0 is wiped and freed, and slot 1, still null from calloc, is skipped.
        return PAM_CONV_ERR;
    }
    if (answer) {
      slots.get()[i].resp = strdup(answer);
      if (!slots.get()[i].resp) return PAM_CONV_ERR;
    }
    slots.get()[i].resp_retcode = PAM_SUCCESS;
  }

  *responses = slots.release();
  return PAM_SUCCESS;
}

}  // namespace quillpost
