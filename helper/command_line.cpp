#include "command_line.h"

#include <unistd.h>

#include "client_relay.h"
#include "component_verification.h"
#include "daemon.h"
#include "daemon_log.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "installer_commands.h"
#include "installer_results.h"
#include "message_channel.h"

namespace quillpost::helper {
namespace {

int Dispatch(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1) {
    const std::string& operation = arguments[0];
    if (operation == "--client") return ClientRelay();
    if (operation == "--daemon") Daemon();
    if (operation == "--install" || operation == "--enable") {
      Install(operation == "--enable");
      return 0;
    }
    if (operation == "--uninstall") {
      Uninstall();
      return 0;
    }
    Fail(messages::kUnknownOperation);
  }
  if (arguments.size() == 2 && arguments[0] == "--installer-result") {
    const std::string& operation = arguments[1];
    if (operation != "--install" && operation != "--enable" && operation != "--uninstall") {
      Fail(messages::kUnknownInstallerResult);
    }
    PrintInstallerResult(operation);
    return 0;
  }
  if (arguments.size() == 3 && arguments[0] == "--verify-component") {
    VerifyComponent(arguments[1], arguments[2]);
    return 0;
  }
  Fail(messages::kExpectedArguments);
}

void ReportFailure(const std::string& message) {
  const std::string text = ReplyMessage(message);
  ReportError(text);
  try {
    Send(STDOUT_FILENO, Json{{"ok", false}, {"message", text}});
  } catch (...) {
    // Fixed texts always encode; nothing more can be said if one did not.
  }
}

}  // namespace

int HelperMain(const std::vector<std::string>& arguments) {
  try {
    return Dispatch(arguments);
  } catch (const HelperError& error) {
    ReportFailure(error.message());
  } catch (...) {
    ReportFailure("");
  }
  return 1;
}

}  // namespace quillpost::helper
