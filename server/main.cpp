// quillpost-ipp-server: one virtual IPP Everywhere printer on a TCP port.
#include <csignal>

#include "info_plist.h"
#include "server_options.h"
#include "server_startup.h"
#include "shutdown_signal.h"

QP_EMBED_INFO_PLIST(QP_IPP_SERVER_IDENTIFIER, "Quillpost Print Server", "4");

int main(int argc, char** argv) {
  // A peer that hangs up must end only its own connection.
  signal(SIGPIPE, SIG_IGN);
  // From the start, so a stop that arrives during start-up is honoured once
  // the run loop begins rather than killing the process half set up.
  quillpost::install_shutdown_signals();
  quillpost::ServerOptions options;
  if (auto status = quillpost::parse_command_line(argc, argv, options)) return *status;
  return quillpost::run_server(std::move(options));
}
