/*
 * Chooses the role of this run and turns its outcome into an exit status. HelperMain hands the
 * arguments to Dispatch, which sorts them first by their number and then by their text, and either
 * returns a status or raises. An error that comes back to HelperMain goes to ReportFailure, which
 * writes a line to standard error and a JSON reply to standard output before the run ends with
 * status 1. The daemon role switches the log format first, so errors reported after that carry a
 * level.
 */
#include "command_line.h"

#include <unistd.h>

#include "build_settings.h"
#include "client_relay.h"
#include "component_verification.h"
#include "daemon.h"
#include "daemon_log.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "installed_service.h"
#include "installer_commands.h"
#include "installer_results.h"
#include "message_channel.h"
#include "write_all.h"

namespace quillpost::helper {
namespace {

// Written by hand, not derived from Dispatch, so an operation added there needs its entry here
// too. A wrong command line gets the failure reply, not this text.
constexpr char kUsage[] =
    "Usage: quillpost-printer-helper OPERATION\n"
    "\n"
    "The privileged helper of Quillpost's private file printer.\n"
    "\n"
    "Operations:\n"
    "  --install            install the helper as a system service, with its PAM module\n"
    "                       from the same directory (as root)\n"
    "  --enable             the same, also after --uninstall switched printing off\n"
    "  --uninstall          remove the service, its files and every private queue;\n"
    "                       printing stays off until --enable (as root)\n"
    "  --installer-result OPERATION\n"
    "                       print the completion record of --install, --enable or\n"
    "                       --uninstall\n"
    "  --verify-component PATH IDENTIFIER\n"
    "                       check the code signature of the file at PATH\n"
    "  --client             relay one request from standard input to the daemon\n"
    "  --daemon             serve printer sessions (run by the service manager)\n"
    "  --service-info       print the service manager in use and the service's files\n"
    "  --help               show this text\n"
    "  --version            show the version\n";

void Print(const std::string& text) { platform::WriteAll(STDOUT_FILENO, text); }

// KEY=VALUE lines, for scripts (a package's maintainer scripts among them).
std::string ServiceInfo() {
  const auto kind = ServiceManagerOfThisMachine();
  std::string info = std::string("manager=") + platform::ServiceManagerName(kind) + "\n";
  // Scripts should look lines up by key, not by position: definition= is the third line under
  // systemd but the fourth elsewhere, where label= and launchctl= replace the single unit=.
  if (kind == platform::ServiceManagerKind::kSystemd) {
    info += std::string("unit=") + build::kServiceUnit + "\n";
  } else {
    info += std::string("label=") + build::kHelperIdentifier + "\n" +
            "launchctl=" + paths::Launchctl() + "\n";
  }
  return info + "definition=" + ServiceDefinition() + "\n" + "helper=" + paths::InstalledHelper() +
         "\n" + "support=" + paths::SupportDirectory() + "\n";
}

int Dispatch(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1) {
    const std::string& operation = arguments[0];
    if (operation == "--client") return ClientRelay();
    if (operation == "--daemon") {
      UseDaemonLogFormat();
      // No status is returned here: if Daemon came back, the comparisons below would all miss and
      // the run would end in the unknown-operation error.
      Daemon();
    }
    if (operation == "--install" || operation == "--enable") {
      Install(operation == "--enable");
      return 0;
    }
    if (operation == "--uninstall") {
      Uninstall();
      return 0;
    }
    if (operation == "--help") {
      Print(kUsage);
      return 0;
    }
    if (operation == "--version") {
      Print(std::string("quillpost-printer-helper ") + build::kProductVersion + " (build " +
            build::kBuildNumberText + ")\n");
      return 0;
    }
    if (operation == "--service-info") {
      Print(ServiceInfo());
      return 0;
    }
    // A single unrecognised word stops here, so it never reaches the expected-arguments error at
    // the end.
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
    // The verdict arrives as an exception: a normal return means status 0, a raised error becomes
    // status 1 in HelperMain.
    VerifyComponent(arguments[1], arguments[2]);
    return 0;
  }
  Fail(messages::kExpectedArguments);
}

// The text is settled once, so both outputs carry the same words, and the error line is written
// first, so it is there even when the reply cannot be encoded.
void ReportFailure(const std::string& message) {
  const std::string text = ReplyMessage(message);
  ReportError(text);
  // Named boundary: the failure reply is the last word; fixed texts always
  // encode, and nothing more can be said if one did not.
  try {
    Send(STDOUT_FILENO, Json{{"ok", false}, {"message", text}});
  } catch (const HelperError&) {
  }
}

}  // namespace

int HelperMain(const std::vector<std::string>& arguments) {
  // The top of every role: each failure, the helper's own or any other,
  // becomes the failure reply and exit status 1 (a command's own status is
  // the caller's to report).
  try {
    return Dispatch(arguments);
  } catch (const HelperError& error) {
    ReportFailure(error.message());
  } catch (...) {
    // The empty message becomes the generic text in ReplyMessage, so the wording of a foreign
    // exception does not reach the application.
    ReportFailure("");
  }
  return 1;
}

}  // namespace quillpost::helper
