// Start-up after the options: port, spool directory, document formats,
// capabilities, print command, printer and listeners; then the run loop.
#pragma once

#include <string>

#include "server_options.h"

namespace quillpost {

// Sets the process-wide settings from `options`, then runs the server;
// returns the exit status (1 for a start-up failure, 0 when the run loop
// ends).
int run_server(ServerOptions options);

// Resolves a print command: a path beginning with "/" or "./" is kept, a bare
// name becomes "<server-binaries>/command/<name>" (CUPS_SERVERBIN, else the
// build setting).
std::string resolve_print_command(const std::string& command);

}  // namespace quillpost
