// quillpost-printer-helper: the launch daemon, the application's client relay
// and the installer commands, chosen by the command line.
#include <signal.h>

#include <string>
#include <vector>

#include "command_line.h"

int main(int argc, char** argv) {
  // Before anything else: a write to a closed socket or pipe must fail with
  // an error rather than end the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return quillpost::helper::HelperMain(arguments);
}
