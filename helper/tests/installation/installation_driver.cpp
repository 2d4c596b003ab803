// Runs the installation transaction of the test build on a layout under
// ROOT, so a test can kill it at a checkpoint and run it again:
//   installation_driver ROOT install GENERATION
//   installation_driver ROOT recover
// Targets are ROOT/targets/0..3, staged files ROOT/stage/0..3, the state and
// backup live in ROOT/support. The stop and activate actions append a line
// to ROOT/actions. A failure prints its message and exits 1.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "helper_error.h"
#include "installation_state.h"

using namespace quillpost::helper;

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string root = argv[1];
  const std::string command = argv[2];
  std::vector<std::string> targets, staged;
  for (int i = 0; i < 4; ++i) {
    targets.push_back(root + "/targets/" + std::to_string(i));
    staged.push_back(root + "/stage/" + std::to_string(i));
  }
  MSPrinterInstallation installation(root + "/support", targets, ::geteuid());
  auto action = [&root](const char* name) {
    return [&root, name] { std::ofstream(root + "/actions", std::ios::app) << name << "\n"; };
  };
  try {
    if (command == "install" && argc == 4) {
      installation.InstallFiles(staged, argv[3], action("stop"), action("activate"), [] {});
    } else if (command == "recover") {
      installation.RecoverStopping(action("stop"), action("activate"));
    } else {
      return 64;
    }
  } catch (const HelperError& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
  }
  return 0;
}
