// The one failure type of the helper: an error domain, the user-facing
// message that travels unchanged into the failure reply, and for commands
// the exit status. Errors are caught at the top (HelperMain, each connection
// thread in Serve, the journal's retry thread) or at a named boundary, where
// a failure becomes an answer or a cleanup; each such catch says why.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace quillpost::helper {

enum class ErrorDomain {
  PrinterHelperError,
  PrinterCommandError,  // carries "exitStatus"
  PrinterInstallationError,
};

class HelperError : public std::runtime_error {
 public:
  HelperError(ErrorDomain domain, std::string message, std::optional<int> exit_status = {});

  ErrorDomain domain() const { return domain_; }
  const std::string& message() const { return message_; }
  // The command's exit status for PrinterCommandError, nothing otherwise.
  std::optional<int> exitStatus() const { return exit_status_; }

 private:
  ErrorDomain domain_;
  std::string message_;
  std::optional<int> exit_status_;
};

// Raises a PrinterHelperError with `message`.
[[noreturn]] void Fail(const std::string& message);

// The text a failure reply carries for `message`: the message itself, or the
// generic text when there is none.
std::string ReplyMessage(const std::string& message);

}  // namespace quillpost::helper
