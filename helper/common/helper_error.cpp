/*
 * Builds the helper's exceptions and supplies the generic text for empty messages.
 */
#include "helper_error.h"

#include "helper_messages.h"

namespace quillpost::helper {

// The base class is initialised first and copies the message, so the later move does not empty
// what().
HelperError::HelperError(ErrorDomain domain, std::string message, std::optional<int> exit_status)
    : std::runtime_error(message),
      domain_(domain),
      message_(std::move(message)),
      exit_status_(exit_status) {}

void Fail(const std::string& message) {
  throw HelperError(ErrorDomain::PrinterHelperError, message);
}

std::string ReplyMessage(const std::string& message) {
  return message.empty() ? std::string(messages::kHelperFailed) : message;
}

}  // namespace quillpost::helper
